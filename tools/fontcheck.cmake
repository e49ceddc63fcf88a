# Checks the font files fontgen reads against tools/fontfiles.tsv. Another
# version of a font package draws every screen differently, and the goldens
# then differ everywhere with nothing to say why: this says why.
# Included by the build (KERFMILL_FONTCHECK_MODE WARNING) or run as a test,
# cmake -DKERFMILL_FONTCHECK_MODE=FATAL_ERROR -P tools/fontcheck.cmake.
# Every face named in tools/fontgen.cpp must have a row.
cmake_policy(SET CMP0057 NEW)
if(NOT DEFINED KERFMILL_FONTCHECK_MODE)
  set(KERFMILL_FONTCHECK_MODE FATAL_ERROR)
endif()

# A function, so that an include leaves none of its names behind.
function(kerfmill_fontcheck fontcheck_dir mode)
  file(STRINGS ${fontcheck_dir}/fontfiles.tsv fontcheck_rows REGEX "^/")
  file(STRINGS ${fontcheck_dir}/fontgen.cpp fontcheck_faces REGEX "\"/usr/share/fonts/[^\"]*\"")
  set(fontcheck_faults "")
  set(fontcheck_listed "")
  foreach(row IN LISTS fontcheck_rows)
    string(REPLACE "\t" ";" fields "${row}")
    list(GET fields 0 path)
    list(GET fields 1 want)
    list(GET fields 2 package)
    list(GET fields 3 version)
    list(APPEND fontcheck_listed "${path}")
    if(NOT EXISTS "${path}")
      string(APPEND fontcheck_faults "  ${path} is missing: install ${package} ${version} (scripts/deps.sh)\n")
      continue()
    endif()
    file(SHA256 "${path}" got)
    if(NOT got STREQUAL want)
      string(APPEND fontcheck_faults
        "  ${path} differs from the one of ${package} ${version} the goldens were drawn with (SHA-256 ${got}, expected ${want})\n")
    endif()
  endforeach()
  foreach(line IN LISTS fontcheck_faces)
    string(REGEX MATCH "\"(/usr/share/fonts/[^\"]*)\"" found "${line}")
    if(NOT CMAKE_MATCH_1 IN_LIST fontcheck_listed)
      string(APPEND fontcheck_faults "  ${CMAKE_MATCH_1}, read by fontgen, has no row in tools/fontfiles.tsv\n")
    endif()
  endforeach()
  if(fontcheck_faults)
    message(${mode} "Font files differ from those the data fonts and the golden pictures were made from; "
      "every screen will be drawn differently and the picture tests will fail:\n${fontcheck_faults}")
  endif()
endfunction()

kerfmill_fontcheck(${CMAKE_CURRENT_LIST_DIR} ${KERFMILL_FONTCHECK_MODE})
