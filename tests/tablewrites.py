#!/usr/bin/env python3
# No panel and no pass of the viewport writes the project's or the
# operations' tables: they call the actions (project_*, cam_*, layer_*,
# sim_*) that ask the busy table first, because a job may be reading the
# same record on a worker. The folders above src/project are built to see
# the tables through const, so most such writes do not compile; this holds
# what the compiler cannot. It reads every file of those folders (and
# main.cpp), comments and strings removed, and fails on:
#   - a const_cast, or a C-style cast to a writable pointer or reference of
#     a table's record or of a table's storage, or a union holding a
#     record's pointer as const and as not, which would undo the const the
#     build gives them (CONSTCASTS names the exceptions and why);
#   - a write through a table element: project.layers[i], project.ops[i],
#     project.tools[i], cam_ops[i], cam_tools[i], toolpaths[i], text_objects[i] and the
#     fields under them, assigned, incremented, given by address, or handed
#     to a call that writes its argument (memcpy, snprintf, a text field...);
#   - a write to a field of the project record itself (project.size, ...),
#     but for the main thread's own values (MAINTHREAD below);
#   - a write through a name that aliases a table's storage however it is
#     bound: a reference or pointer to an element, to the whole table or to
#     data behind a record (a path, an image, a text object), by subscript,
#     address, pointer arithmetic, a range-for, another alias or a function
#     of these folders that hands one out; written by assignment, increment,
#     subscript, dereference or a call that takes it as a non-const
#     argument, unless ALIASES names the file and the field with the reason;
#   - the data behind a layer record (its path, image or text object) handed
#     to a call that changes it, and the simulation's size or the raster
#     selection written or sized anywhere but through their actions.
# The simulation's size, the raster selection, the mesh models, the selected
# layer and the raster tool are const to these folders as the tables are:
# the compiler refuses a write through any pointer or alias of them, and
# this check the casts that would undo that.
# Usage: tablewrites.py [--mutants] [SRC_DIR], default ../src; --mutants
# puts each write of MUTANTS into a panel and fails unless all are found.
import os
import re
import sys

FOLDERS = ('app', 'mainwindow', 'view', 'gui', 'online')
FILES = ('main.cpp',)

# The project record's values that the panels set on the main thread, and
# why no action is needed.
MAINTHREAD = {
    f: "the look, set from frame to frame: a save builds the header that holds it on the main thread as it "
       "is asked for, and no worker reads it"
    for f in ('canvascolor', 'simcolor', 'woodcolor', 'colorcurve', 'renderstyle', 'rendersettings')
}
MAINTHREAD['path'] = ("the folder the next save proposes: a save writes its own copy of its path, and no "
                      "worker reads this one")

# Calls handed a table element's address that do not change it, and why.
HANDOVERS = {
    'simpanel_queueexport': "hands the entry to the export job, which only reads it, under the export's owner",
}

# Calls given a layer's path that change only its selection bits, not its
# curves, and why.
SELECTS = {
    f: "the path's selection bits, which the viewport and the panels keep from frame to frame; no save keeps them"
    for f in ('p_clearselection', 'path_selectcurve', 'path_deselectcurve', 'p_selectknot', 'p_selectcurveknots',
              'p_deselectknot', 'p_clearselectedknots')
}

# (file under src/, field) a pass may write through an alias of a table
# element, and why.
ALIASES = {
    ('view/toolpaths.cpp', f): "the render models and their chain the entry keeps for this pass alone "
                               "(its record says so); no worker and no action reads them"
    for f in ('contmodel', 'meshmodel', 'pathmodel', 'overmodel', 'endpos', 'chainstart', 'modeltime')
}
ALIASES[('view/toolpaths.cpp', 'cont')] = ("the working contour of a made toolpath, which only this pass reads "
                                           "from then on: cut to its size here")

# (file under src/, the type a const_cast gives) allowed, and why.
CONSTCASTS = {
    ('online/update.cpp', 'Bytef *'): "zlib takes its input through a pointer that is not const; it only reads it",
}

INDEX = r'\[(?:[^\[\]]|\[[^\[\]]*\])*\]'  # a subscript, holding at most one more
TABLES = r'(?:\bproject\s*\.\s*(?:layers|ops|tools)|\bcam_ops|\bcam_tools|\btoolpaths|\btext_objects|\bmodels)'
TABLE = TABLES + r'\s*' + INDEX
# The data a layer record points at: whoever holds the record, const or not,
# holds a pointer through which the data itself can be changed.
BEHIND = r'\bdata\s*\.\s*(?:pth|img|text)\b'
RECORD = (r'(?:projop|projopfields|camop|tool|toolpath|project_layer|projsimstep|projtool|project_record|path|curve|'
          r'knot|image|text_object|contour|move|toolpath_path|toolpath_sorted|project_layerdata|model|model_face)')
# The simulation's size: its jobs size their images by it; only sim_resize
# changes it, asking its row.
SIMSIZE = r'\bsim_(?:width|height|value)\b'
# The raster selection: the composition mixes edits through it on its
# worker; only its actions (selection_*, raster_selectiongrow) change it.
SELECTION = r'\bselectionmap\b'
SELECTIONCALLS = (r'\b(?:img_free|img_scalarblend|img_clampunit)\s*\(\s*selectionmap\b|'
                  r'\(\s*(?!const\b)\w+\s*\*\s*\)\s*selectionmap\s*->\s*pixels')
CHAIN = r'(?:\s*(?:\.|->)\s*\w+|\s*' + INDEX + ')*'
ASSIGN = r'\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)'
# Words followed by a parenthesis that are no call.
NOTCALLS = {'if', 'while', 'for', 'switch', 'return', 'sizeof', 'alignof', 'decltype', 'static_cast', 'const_cast',
            'reinterpret_cast', 'assert', 'static_assert'}
# Calls that write an argument: the name, and which arguments they write.
CALLS = {'memcpy': (0,), 'memset': (0,), 'memmove': (0,), 'strcpy': (0,), 'strncpy': (0,), 'snprintf': (0,),
         'swap': (0, 1), 'gui_textfield': (4,), 'sim_freesteps': (0,)}


def strip(text):
    """Comments and string and character literals blanked, lines kept."""
    out = re.sub(r'//[^\n]*', '', text)
    out = re.sub(r'/\*.*?\*/', lambda m: re.sub(r'[^\n]', ' ', m.group(0)), out, flags=re.S)
    out = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', out)
    out = re.sub(r"'(?:\\.|[^'\\\n])'", "' '", out)
    return out


SIGNATURES = {}


def readsignatures(src):
    """Every function declared or defined in src: its parameters' texts."""
    for root, _, names in os.walk(src):
        for n in names:
            if n.endswith(('.cpp', '.h')):
                text = strip(open(os.path.join(root, n), encoding='utf-8', errors='replace').read())
                decl = r'^(?:(?:static|inline|extern|constexpr|const)\s+)*([\w:<>]+)[\s*&]+(\w+)\s*\(([^;{)]*)\)\s*(?:;|\{|$)'
                for m in re.finditer(decl, text, re.M):
                    if m.group(1) not in ('return', 'else', 'case', 'delete', 'new', 'throw', 'goto'):
                        SIGNATURES.setdefault(m.group(2), []).append([p.strip() for p in m.group(3).split(',')])
                # Hooks: pointers to functions, members of a table of calls.
                for m in re.finditer(r'\(\s*\*\s*(\w+)\s*\)\s*\(([^;{)]*)\)', text):
                    SIGNATURES.setdefault(m.group(1), []).append([p.strip() for p in m.group(2).split(',')])


def constparam(name, k):
    """Whether every known declaration of name takes argument k as const,
    or by value."""
    decls = SIGNATURES.get(name)
    if not decls:
        return False
    return all(k < len(d) and (d[k].startswith('const ') or re.search(r'\bconst\s*[*&]', d[k]) or
                               not re.search(r'[*&]', d[k])) for d in decls)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at start."""
    depth, i, args, begin = 0, start, [], start + 1
    while i < len(text):
        c = text[i]
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                args.append(text[begin:i])
                return args
        elif c == ',' and depth == 1:
            args.append(text[begin:i])
            begin = i + 1
        i += 1
    return args


def writes(text, lvalue, needfield=False):
    """(position, text, chain) of each write to lvalue (a regex) in text."""
    found = []
    tail = CHAIN if not needfield else r'(?:\s*(?:\.|->)\s*\w+)' + CHAIN
    pats = [
        lvalue + '(' + tail + ')' + ASSIGN,
        r'(?:\+\+|--)\s*' + lvalue + '(' + tail + ')',
        lvalue + '(' + tail + r')\s*(?:\+\+|--)',

        lvalue + '(' + tail + r')\s*(?:\.|->)\s*(?:store|exchange|fetch_\w+)\s*\(',
    ]
    for p in pats:
        for m in re.finditer(p, text):
            found.append((m.start(), m.group(0), m.group(1)))
    # Given by address to a call whose parameter there is not const.
    for m in re.finditer(r'\b(\w+)\s*\(', text):
        if m.group(1) in CALLS or m.group(1) in HANDOVERS:
            continue
        for k, arg in enumerate(arguments(text, m.end() - 1)):
            a = re.fullmatch(r'\s*&\s*' + lvalue + '(' + tail + r')\s*', arg)
            if a and not constparam(m.group(1), k):
                found.append((m.start(), m.group(0) + arg + ')', a.group(1)))
    for m in re.finditer(r'\b(?:std::)?(' + '|'.join(CALLS) + r')\s*\(', text):
        args = arguments(text, m.end() - 1)
        for k in CALLS[m.group(1)]:
            if k < len(args):
                a = re.fullmatch(r'\s*&?\s*' + lvalue + '(' + CHAIN + r')\s*', args[k])
                if a:
                    found.append((m.start(), m.group(0) + args[k] + ')', a.group(1)))
    return found


def firstfield(chain):
    m = re.search(r'(?:\.|->)\s*(\w+)', chain or '')
    return m.group(1) if m else ''


def check(path, rel, faults):
    checktext(open(path, encoding='utf-8', errors='replace').read(), rel, faults)


def casts(text):
    """(position, text) of each cast that would make a const table writable:
    any const_cast but the allowed ones (checked by the caller), a C-style
    cast to a writable pointer or reference of a table's record, and a
    C-style cast to any writable pointer of a table's storage."""
    found = []
    for m in re.finditer(r'\bconst_cast\s*<\s*([^<>]*(?:<[^<>]*>[^<>]*)*)>', text):
        found.append((m.start(), m.group(0), ' '.join(m.group(1).split()).replace(' *', ' *')))
    written = r'\(\s*(?!const\b)(?:struct\s+)?'
    for m in re.finditer(written + RECORD + r'\s*[*&][*&\s]*\)\s*(?=[\w(&*])', text):
        before = text[:m.start()].rstrip()
        word = re.search(r'(\w+)$', before)
        if word and word.group(1) not in ('return', 'co_return', 'throw', 'case') or before.endswith(')'):
            continue  # a declaration's unnamed parameter, or a call
        found.append((m.start(), m.group(0), ''))
    # A union that holds a record's pointer both as const and as not: one
    # member stored, the other read, is a cast no compiler sees.
    for m in re.finditer(r'\bunion\b[^{;]*\{([^{}]*)\}', text):
        body = m.group(1)
        if (re.search(r'\bconst\s+' + RECORD + r'\s*\*', body) and
                re.search(r'(?<!const )\b' + RECORD + r'\s*\*', re.sub(r'\bconst\s+\w+\s*\*', '', body))):
            found.append((m.start(), 'union {' + ' '.join(body.split())[:60], ''))
    storage = (r'(?:' + TABLES + r'|\bproject\s*\.|' + BEHIND + '|' + SIMSIZE + '|' + SELECTION +
               r'|\bproject_(?:rastertool|selectedlayer)\b)')
    for m in re.finditer(written + r'[\w:]+(?:\s+\w+)*\s*\*[*\s]*\)\s*\(*\s*&?\s*' + storage, text):
        found.append((m.start(), m.group(0), ''))
    return found


def checktext(source, rel, faults):
    text = strip(source)
    line = lambda pos: text.count('\n', 0, pos) + 1
    for pos, what, target in casts(text):
        if (rel, target) not in CONSTCASTS:
            faults.append(f"{rel}:{line(pos)}: casts the const off a table: {' '.join(what.split())[:90]}")
    for pos, what, chain in writes(text, TABLE):
        faults.append(f"{rel}:{line(pos)}: writes a table: {' '.join(what.split())[:90]}")
    for pos, what, chain in writes(text, r'\bproject\s*\.\s*(?!layers\b|ops\b|tools\b)(\w+)'):
        m = re.search(r'project\s*\.\s*(\w+)', what)
        if m and m.group(1) not in MAINTHREAD:
            faults.append(f"{rel}:{line(pos)}: writes the project record: {' '.join(what.split())[:90]}")
    for pos, what, chain in writes(text, SIMSIZE):
        faults.append(f"{rel}:{line(pos)}: writes the simulation's size: {' '.join(what.split())[:90]}")
    for pos, what, chain in writes(text, SELECTION):
        faults.append(f"{rel}:{line(pos)}: writes the raster selection: {' '.join(what.split())[:90]}")
    for m in re.finditer(SELECTIONCALLS, text):
        faults.append(f"{rel}:{line(m.start())}: changes the raster selection: {m.group(0)}")
    for m in re.finditer(r'\bsim_depthmapsize\s*\(', text):
        faults.append(f"{rel}:{line(m.start())}: sizes the simulation without asking: sim_depthmapsize()")
    for pos, what, _ in calledwith(text, r'(?:\w+\s*(?:\.|->)\s*|' + TABLE + CHAIN + r'\s*(?:\.|->)\s*)' + BEHIND):
        faults.append(f"{rel}:{line(pos)}: hands a layer's data to a call that changes it: {' '.join(what.split())[:90]}")
    for name in sorted(aliases(text)):
        for pos, what, chain in aliaswrites(text, name):
            field = firstfield(chain)
            if (rel, field) not in ALIASES:
                faults.append(f"{rel}:{line(pos)}: writes a table through '{name}': {' '.join(what.split())[:90]}")
        # The alias itself, the address of a field, or a field that is
        # itself a pointer to table data (a record's path or image).
        given = (r'(?<![.>\w])' + name + r'\b|&\s*' + name + r'\b' + CHAIN + '|' + name + r'\s*(?:\.|->)\s*' +
                 BEHIND.replace(r'\b', '', 1))
        for pos, what, a in calledwith(text, given):
            if (rel, firstfield(a[a.find(name) + len(name):])) not in ALIASES:
                faults.append(f"{rel}:{line(pos)}: hands '{name}' to a call that changes it: {' '.join(what.split())[:90]}")


HANDERS = set()  # functions of these folders that hand out a table's storage


def aliases(text):
    """Names bound, however, to a table's storage or to the data behind a
    record: declared as a non-const pointer or reference (or auto) whose
    initializer reaches a table, a record's data, another such name or a
    function of the file that hands one out."""
    functions = [(m.group(1), m.end() - 1) for m in re.finditer(
        r'^\s*(?:static\s+)?(?:inline\s+)?(?!const\b)' + RECORD + r'\s*[*&]\s*(\w+)\s*\(', text, re.M)]
    handers, names = sorted(HANDERS), set()
    # Parameters of the file's functions: a call handing one an alias makes
    # it one.
    params = []
    for m in re.finditer(r'^(?:static\s+|inline\s+)*[\w:<>]+[\s*&]+(\w+)\s*\(([^;{)]*)\)\s*(?:const\s*)?\{', text, re.M):
        for k, prm in enumerate(m.group(2).split(',')):
            q = re.fullmatch(r'\s*(?!const\b)' + RECORD + r'\s*[*&]\s*(\w+)\s*', prm)
            if q:
                params.append((m.group(1), k, q.group(1)))
    decl = (r'(?<![\w.>])(?<!const )(?<!const)(?:auto|' + RECORD + r')\s*(?:\*\s*const\s*|[*&]\s*)+(\w+)\s*'
            r'(?:=\s*([^;{]*)|:\s*([^)]*)\)|\(([^;]*)\)\s*;)')
    while True:
        sources = [TABLES, BEHIND] + [r'(?<![\w.>])' + n + r'\b' for n in names]
        sources += [r'(?<![\w.>])' + h + r'\s*\(' for h in handers]
        source = '|'.join('(?:' + x + ')' for x in sources)
        found = set(names)
        # A function hands out what one of its returns reaches.
        for h, start in functions:
            if h not in handers and any(re.search(source, r) for r in returns(text, start)):
                handers.append(h)
        for fn, k, prm in params:
            if prm in found:
                continue
            for c in re.finditer(r'(?<![\w.>])' + fn + r'\s*\(', text):
                args = arguments(text, c.end() - 1)
                if k < len(args) and re.fullmatch(r'\s*&?\s*(?:' + source + r')[^,]*', args[k]):
                    found.add(prm)
                    break
        for m in re.finditer(decl, text):
            init = m.group(2) or m.group(3) or m.group(4) or ''
            # What a call other than a hander makes of its arguments is its
            # own result, no alias of them.
            while True:
                cut = re.sub(r'\b(?!(?:' + '|'.join(handers or ['$^']) + r')\b)\w+\s*\([^()]*\)', 'x', init)
                if cut == init:
                    break
                init = cut
            if re.search(source, init):
                found.add(m.group(1))
        if found == names and len(sources) == 2 + len(names) + len(handers):
            return names
        names = found


def returns(text, start):
    """The expressions returned by the function whose parameter list opens
    at start (nothing for a declaration)."""
    args = arguments(text, start)
    at = start + sum(len(x) + 1 for x in args) + 1
    m = re.compile(r'\s*(?:const\s*)?(?:noexcept\s*)?\{').match(text, at)
    if not m:
        return []
    depth, i = 0, m.end() - 1
    while i < len(text):
        depth += {'{': 1, '}': -1}.get(text[i], 0)
        if depth == 0:
            break
        i += 1
    return re.findall(r'\breturn\b([^;]*);', text[m.end():i])


def readhanders(paths):
    """The functions of these folders whose returns reach a table's storage,
    until no file adds one: a file's aliases may call another file's."""
    texts = [strip(open(p, encoding='utf-8', errors='replace').read()) for p in paths]
    while True:
        before = len(HANDERS)
        for text in texts:
            names = aliases(text)
            sources = [TABLES, BEHIND] + [r'(?<![\w.>])' + n + r'\b' for n in names | HANDERS]
            source = '|'.join('(?:' + x + ')' for x in sources)
            for m in re.finditer(r'^\s*(?:static\s+)?(?:inline\s+)?(?!const\b)' + RECORD + r'\s*[*&]\s*(\w+)\s*\(',
                                 text, re.M):
                if any(re.search(source, r) for r in returns(text, m.end() - 1)):
                    HANDERS.add(m.group(1))
        if len(HANDERS) == before:
            return


def lvaluebefore(text, end):
    """The expression an assignment operator at end assigns to, read back
    over names, subscripts, parentheses, member access and dereference."""
    i = end
    while i > 0 and text[i - 1].isspace():
        i -= 1
    while i > 0:
        c = text[i - 1]
        if c in ')]':
            close, depth = c, 0
            while i > 0:
                i -= 1
                depth += {')': 1, ']': 1, '(': -1, '[': -1}.get(text[i], 0)
                if depth == 0:
                    break
        elif c.isalnum() or c == '_':
            while i > 0 and (text[i - 1].isalnum() or text[i - 1] == '_'):
                i -= 1
        elif text[i - 2:i] == '->' or text[i - 2:i] == '::':
            i -= 2
        elif c in '.*&':
            i -= 1
        else:
            break
        # Past blanks only an operator joins more to the expression.
        j = i
        while j > 0 and text[j - 1].isspace():
            j -= 1
        if j < i and not (text[j - 2:j] in ('->', '::') or text[j - 1:j] in ('.', '*', '&', '(')):
            break
        i = j
    return text[i:end].strip()


ASSIGNOP = r'(?:<<=|>>=|[-+*/%&|^]=|(?<![<>!=+\-*/%&|^])=)(?!=)'


def aliaswrites(text, name):
    """Writes through an alias: a field, a subscript or a dereference of it
    assigned, incremented or stored to, however the left side is spelled."""
    lvalue = r'(?<![\w.>])' + name + r'\b'
    found = writes(text, lvalue, needfield=True)
    through = r'(?:(?<![\w.>])' + name + r'\s*(?:->|\.|\[)|\*\s*\(*\s*' + name + r'\b)'
    for m in re.finditer(ASSIGNOP, text):
        lhs = lvaluebefore(text, m.start())
        # "type *name = ..." declares the alias; it writes nothing.
        before = text[:m.start()].rstrip()[:-len(lhs)].rstrip() if lhs else ''
        declared = lhs[:1] in ('*', '&') and (before[-1:].isalnum() or before[-1:] in ('_', '>'))
        if re.search(through, lhs) and not declared:
            if not any(pos <= m.start() <= pos + len(w) for pos, w, _ in found):
                found.append((m.start() - len(lhs), lhs + ' =', lhs[lhs.find(name) + len(name):]))
    deref = r'(?:\*\s*' + lvalue + r'|\(\s*\*\s*' + lvalue + r'\s*\))'
    start = r'(?:^|(?<=[;{}]))\s*'  # a statement's start, not a declaration's type
    for p in (start + deref + '(' + CHAIN + ')' + ASSIGN, r'(?:\+\+|--)\s*' + deref + '(' + CHAIN + ')',
              start + deref + '(' + CHAIN + r')\s*(?:\+\+|--)'):
        for m in re.finditer(p, text, re.M):
            found.append((m.start(), m.group(0).strip(), m.group(1)))
    return found


def calledwith(text, arg):
    """(position, text) of each call given arg (a regex for the whole
    argument, or its address) where the callee's parameter there is not
    const, or where the callee is unknown."""
    found = []
    for m in re.finditer(r'\b(\w+)\s*\(', text):
        name = m.group(1)
        if name in HANDOVERS or name in NOTCALLS or name in SELECTS:
            continue
        for k, a in enumerate(arguments(text, m.end() - 1)):
            if re.fullmatch(r'\s*&?\s*(?:' + arg + r')\s*', a) and not constparam(name, k):
                found.append((m.start(), name + '(' + a.strip() + ')', a))
    return found


# Writes a panel must not make, each put into a panel's file in turn: the
# check must find every one (run with --mutants).
MUTANTS = [
    'project.ops[i].include = 0;',
    'project.layers[s].pos[0] += 1.0f;',
    '++project.ops[i].group;',
    'cam_tools[0].type = 2;',
    'cam_ops[project.ops[i].camop].feed = 10;',
    'toolpaths[s].num_verts = 0;',
    'memcpy(project.size, v, sizeof(project.size));',
    'project.ppi = 20;',
    'snprintf(project.ops[i].name, 8, "%d", s);',
    'gui_textfield(1, 0, "Name", nullptr, project.ops[i].name, 0, 8);',
    'projop &e = project.ops[i]; e.include = 1;',
    'for (camop &op : cam_ops) op.feed = 1;',
    'project_layer *l = &project.layers[s]; l->blend = 2;',
    'sim_freesteps(project.ops[i]);',
    'project.ops[i].simbusy.store(1);',
    'projop *e = project.ops + i; e->include = 0;',
    'projop &e = *(project.ops + i); e.include = 0;',
    'auto &ops = project.ops; ops[i].show = 0;',
    'projop *e = project.ops; e[i].include = 0;',
    'camop *o = &cam_ops[0] + i; *o = camop{};',
    'projop *e = &project.ops[i]; projop *f = e; f->group = 1;',
    'const project_layer &l = project.layers[s]; path_newcurve(l.data.pth);',
    'path *p = project.layers[s].data.pth; path_prependknot(p, 0, v);',
    'path *p = project.layers[s].data.pth; p->curves[0].closed = 1;',
    'img_free(project.layers[s].data.img);',
    'image *img = project.layers[s].data.img; ((float *)img->pixels)[0] = 1.0f;',
    'text_objects[s].font = 2;',
    'text_object &t = text_objects[s]; t.ptsize = 12.0f;',
    'sim_width = 4;',
    'sim_depthmapsize();',
    'selectionmap = nullptr;',
    'img_free(selectionmap);',
    'img_scalarblend(selectionmap, nullptr, 0, 1.0f);',
    '((float *)selectionmap->pixels)[s] = 1.0f;',
    'tablewrites_edit(project.layers[s].data.pth);',
    'const_cast<project_layer *>(&project.layers[s])->pos[0] += 1.0f;',
    'const_cast<project_layer &>(project.layers[s]).blend = 2;',
    'auto *l = const_cast<project_layer *>(project.layers + s); l->blend = 1;',
    'camop &o = const_cast<camop &>(cam_ops[0]); o.feed = 1;',
    '((path *)view_editedpath(nullptr))->curves[0].closed = 1;',
    'path *p = (path *) view_editedpath(nullptr); path_newcurve(p);',
    'text_object *t = (text_object *)&text_objects[s]; t->font = 1;',
    '((float *)project.size)[0] = 1.0f;',
    'float *f = (float *)&project.layers[s].pos[0]; *f = 1.0f;',
    'memcpy((void *)cam_tools, v, 4);',
    'union { const project_layer *c; project_layer *w; } u; u.c = &project.layers[s]; u.w->blend = 1;',
    'models[s].num_faces = 0;',
    'model &m = models[s]; m.num_verts = 0;',
    '((float *)models[s].verts)[0] = 1.0f;',
    'int *w = (int *)&sim_width; *w = 4;',
    'const_cast<int &>(sim_height) = 4;',
    'image *sel = (image *)selectionmap; sel->width = 1;',
    '*const_cast<int32_t *>(&project_rastertool) = 2;',
    'int32_t *sel = (int32_t *)&project_selectedlayer; *sel = s;',
]
# A helper of the panel's file that the mutants may call: it changes the
# path it is given.
MUTANTHELPER = 'static void tablewrites_edit(path *p)\n{\n    path_newcurve(p);\n}\n'

MUTANTFILE = 'mainwindow/operations.cpp'


def mutants(src):
    clean = open(os.path.join(src, MUTANTFILE), encoding='utf-8').read()
    missed = 0
    for m in MUTANTS:
        faults = []
        checktext(clean + '\n' + MUTANTHELPER + 'static void tablewrites_mutant(int i, int s, const float *v)\n{\n    ' +
                  m + '\n}\n', MUTANTFILE, faults)
        if not faults:
            print(f"tablewrites: missed a panel's write: {m}")
            missed += 1
    print(f"tablewrites: {len(MUTANTS) - missed} of {len(MUTANTS)} panel writes found")
    return 1 if missed else 0


def main():
    args = [a for a in sys.argv[1:] if a != '--mutants']
    src = args[0] if args else os.path.join(os.path.dirname(__file__), '..', 'src')
    faults, files = [], 0
    readsignatures(src)
    if '--mutants' in sys.argv[1:]:
        readhanders([os.path.join(src, MUTANTFILE)])
        return mutants(src)
    paths = [os.path.join(root, n) for folder in FOLDERS for root, _, names in os.walk(os.path.join(src, folder))
             for n in sorted(names) if n.endswith(('.cpp', '.h'))]
    paths += [os.path.join(src, n) for n in FILES if os.path.exists(os.path.join(src, n))]
    readhanders(paths)
    for path in paths:
        check(path, os.path.relpath(path, src).replace(os.sep, '/'), faults)
        files += 1
    if not files:
        print(f"tablewrites: no sources under {src}")
        return 1
    for f in faults:
        print(f)
    print(f"tablewrites: {files} files, {len(faults)} writes of a table outside an action")
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
