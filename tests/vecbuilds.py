#!/usr/bin/env python3
"""The program runs on any x86-64 processor: code that needs a wider vector
unit than the base is reached only through the builds of SYS_VECBUILDS
(src/sys/clones.h), each on a processor that has its unit. A processor
without AVX-512 that meets an AVX-512 instruction stops the program
(SIGILL), and the tests cannot see it on a machine that has the unit, so
this reads the linked program's instructions: every function that uses a
unit beyond the base must be a build for that unit or wider
(name_256, name_512), or be called only from such functions.

  vecbuilds.py PROGRAM
"""
import re
import subprocess
import sys

BASE, AVX2, AVX512 = 0, 1, 2
NAMES = {BASE: 'the x86-64 base', AVX2: 'AVX2', AVX512: 'AVX-512'}

HEADER = re.compile(r'^[0-9a-f]+ <(.*)>:\n?$')
# AVX-512's registers, masks, broadcasts and embedded rounding.
EVEX = re.compile(r'%zmm|%k[0-7]\b|%[xy]mm(?:1[6-9]|2[0-9]|3[01])\b|\{')
# Past SSE2 without a VEX prefix: SSE3 to SSE4.2, POPCNT, LZCNT, BMI and
# MOVBE. Not TZCNT: its bytes are REP BSF, which GCC writes for the base
# where the word is known not to be zero. AT&T names may carry an operand
# size.
LEGACY = set("""popcnt lzcnt andn bextr blsi blsmsk blsr bzhi mulx pdep pext rorx sarx shlx shrx movbe
    crc32 crc32b crc32w crc32l crc32q addsubps addsubpd haddps haddpd hsubps hsubpd lddqu movddup movshdup
    movsldup fisttp fisttps fisttpl fisttpll pshufb palignr phaddw phaddd phaddsw phsubw phsubd phsubsw pabsb
    pabsw pabsd psignb psignw psignd pmaddubsw pmulhrsw pblendvb pblendw blendps blendpd blendvps blendvpd dpps
    dppd insertps extractps pextrb pextrd pextrq pinsrb pinsrd pinsrq pmaxsb pmaxsd pmaxud pmaxuw pminsb pminsd
    pminud pminuw pmuldq pmulld ptest roundps roundpd roundss roundsd packusdw pcmpeqq movntdqa mpsadbw
    phminposuw pcmpgtq pcmpestri pcmpestrm pcmpistri pcmpistrm""".split())
LEGACYFAMILIES = ('pmovsx', 'pmovzx')
SIZES = 'bwlq'
BUILD = re.compile(r'_(plain|256|512)\(')
CALL = re.compile(r'^(?:call|jmp)\w*\s+[0-9a-f]+ <(.*)>$')


def base_name(name):
    """A function's name without GCC's clone suffix or an offset."""
    name = re.sub(r' \[clone [^\]]*\]$', '', name)
    return re.sub(r'\+0x[0-9a-f]+$', '', name)


def read_program(path):
    """Per function: the widest unit its instructions need, the first such
    instruction, and the functions it calls or jumps to."""
    unit, first, calls = {}, {}, {}
    name = None
    dump = subprocess.Popen(['objdump', '-d', '-C', '--no-show-raw-insn', path], stdout=subprocess.PIPE)
    # Most instructions are of the base: grep drops them before Python
    # reads each line, a third of the check's time.
    keep = subprocess.Popen(['grep', '-E', '^[0-9a-f]|\t(call|jmp|v|k|' + '|'.join(sorted(
        LEGACY | set(LEGACYFAMILIES))) + ')'], stdin=dump.stdout, stdout=subprocess.PIPE, text=True,
        env={'LC_ALL': 'C'})
    dump.stdout.close()
    for line in keep.stdout:
        if not line.startswith(' '):
            m = HEADER.match(line)
            if m:
                name = base_name(m.group(1))
                unit.setdefault(name, BASE)
                calls.setdefault(name, set())
            continue
        tab = line.find('\t')
        if name is None or tab < 0:
            continue
        ins = line[tab + 1:].strip()
        mnemonic = ins.split(None, 1)[0] if ins else ''
        if mnemonic.startswith(('call', 'jmp')):
            m = CALL.match(ins)
            if m:
                target = base_name(m.group(1))
                if target != name:
                    calls[name].add(target)
            continue
        if mnemonic.startswith('v'):
            need = AVX512 if EVEX.search(ins.split('<')[0]) else AVX2
        elif mnemonic.startswith('k'):
            need = AVX512
        elif (mnemonic in LEGACY or (mnemonic[-1:] in SIZES and mnemonic[:-1] in LEGACY) or
              mnemonic.startswith(LEGACYFAMILIES)):
            need = AVX2
        else:
            continue
        if need > unit[name]:
            unit[name] = need
            first[name] = ins
    if dump.wait() or keep.wait() > 1:
        sys.exit('vecbuilds: objdump failed on %s' % path)
    return unit, first, calls


def build_unit(name):
    m = BUILD.search(name)
    return {'plain': BASE, '256': AVX2, '512': AVX512}[m.group(1)] if m else None


def faults(unit, first, calls):
    callers = {}
    for f, targets in calls.items():
        for t in targets:
            callers.setdefault(t, set()).add(f)
    # allowed[f]: the widest unit f may run on what every way into it
    # checked; it is a build's own unit, else the narrowest of its callers'.
    allowed = {}

    def allowance(f, seen):
        if f in allowed:
            return allowed[f]
        own = build_unit(f)
        if own is not None:
            allowed[f] = own
            return own
        if f in seen:  # a cycle adds no way in
            return AVX512
        into = callers.get(f, set())
        # Nothing calls it directly: it is reached by a pointer or from
        # outside, from code built for the base.
        result = min((allowance(c, seen | {f}) for c in into), default=BASE)
        allowed[f] = result
        return result

    found = []
    for f, need in sorted(unit.items()):
        if need > BASE and need > allowance(f, frozenset()):
            ways = sorted(c for c in callers.get(f, ()) if allowance(c, frozenset()) < need)
            found.append('%s needs %s (%s) but is reached from %s' %
                         (f, NAMES[need], first[f], ', '.join(ways[:3]) or 'code built for the base'))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    unit, first, calls = read_program(sys.argv[1])
    builds = [f for f in unit if build_unit(f) is not None]
    if not builds:
        sys.exit('vecbuilds: no vector builds found in %s: the check reads nothing' % sys.argv[1])
    found = faults(unit, first, calls)
    for line in found:
        print(line)
    print('vecbuilds: %d functions, %d vector builds, %d reached by a narrower unit' %
          (len(unit), len(builds), len(found)))
    sys.exit(1 if found else 0)


if __name__ == '__main__':
    main()
