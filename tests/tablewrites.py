#!/usr/bin/env python3
# No panel and no pass of the viewport writes the project's or the
# operations' tables: they call the actions (project_*, cam_*, layer_*,
# sim_*) that ask the busy table first, because a job may be reading the
# same record on a worker. This reads every file of src/mainwindow and
# src/view, comments and strings removed, and fails on:
#   - a write through a table element: project.layers[i], project.ops[i],
#     project.tools[i], cam_ops[i], cam_tools[i], toolpaths[i] and the
#     fields under them, assigned, incremented, given by address, or handed
#     to a call that writes its argument (memcpy, snprintf, a text field...);
#   - a write to a field of the project record itself (project.size, ...),
#     but for the main thread's own values (MAINTHREAD below);
#   - a write through a name that aliases a table element (a non-const
#     reference or pointer bound to one, a range-for over a table, or a
#     function of these folders that hands one out), unless ALIASES names
#     the file and the field with the reason.
# Usage: tablewrites.py [--mutants] [SRC_DIR], default ../src; --mutants
# puts each write of MUTANTS into a panel and fails unless all are found.
import os
import re
import sys

FOLDERS = ('mainwindow', 'view')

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

# (file under src/, field) a pass may write through an alias of a table
# element, and why.
ALIASES = {
    ('view/toolpaths.cpp', f): "the render models and their chain the entry keeps for this pass alone "
                               "(its record says so); no worker and no action reads them"
    for f in ('contmodel', 'meshmodel', 'pathmodel', 'overmodel', 'endpos', 'chainstart', 'modeltime')
}
ALIASES[('view/toolpaths.cpp', 'cont')] = ("the working contour of a made toolpath, which only this pass reads "
                                           "from then on: cut to its size here")

INDEX = r'\[(?:[^\[\]]|\[[^\[\]]*\])*\]'  # a subscript, holding at most one more
TABLE = r'(?:\bproject\s*\.\s*(?:layers|ops|tools)|\bcam_ops|\bcam_tools|\btoolpaths)\s*' + INDEX
TABLES = r'(?:\bproject\s*\.\s*(?:layers|ops|tools)|\bcam_ops|\bcam_tools|\btoolpaths)'
RECORD = r'(?:projop|projopfields|camop|tool|toolpath|project_layer|projsimstep|projtool|project_record)'
CHAIN = r'(?:\s*(?:\.|->)\s*\w+|\s*' + INDEX + ')*'
ASSIGN = r'\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)'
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
                decl = r'^(?:(?:static|inline|extern|constexpr)\s+)*([\w:<>]+)[\s*&]+(\w+)\s*\(([^;{)]*)\)\s*(?:;|\{|$)'
                for m in re.finditer(decl, text, re.M):
                    if m.group(1) not in ('return', 'else', 'case', 'delete', 'new', 'throw', 'goto'):
                        SIGNATURES.setdefault(m.group(2), []).append([p.strip() for p in m.group(3).split(',')])


def constparam(name, k):
    """Whether every known declaration of name takes argument k as const."""
    decls = SIGNATURES.get(name)
    if not decls:
        return False
    return all(k < len(d) and (d[k].startswith('const ') or re.search(r'\bconst\s*[*&]', d[k])) for d in decls)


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


def checktext(source, rel, faults):
    text = strip(source)
    line = lambda pos: text.count('\n', 0, pos) + 1
    for pos, what, chain in writes(text, TABLE):
        faults.append(f"{rel}:{line(pos)}: writes a table: {' '.join(what.split())[:90]}")
    for pos, what, chain in writes(text, r'\bproject\s*\.\s*(?!layers\b|ops\b|tools\b)(\w+)'):
        m = re.search(r'project\s*\.\s*(\w+)', what)
        if m and m.group(1) not in MAINTHREAD:
            faults.append(f"{rel}:{line(pos)}: writes the project record: {' '.join(what.split())[:90]}")
    # Names that alias a table element.
    names = set()
    nonconst = r'(?<!const )(?<!const)'
    for m in re.finditer(nonconst + r'\b' + RECORD + r'\s*[&*]\s*(\w+)\s*=\s*&?\s*' + TABLE, text):
        names.add(m.group(1))
    for m in re.finditer(nonconst + r'\b(?:auto|' + RECORD + r')\s*[&*]\s*(\w+)\s*:\s*' + TABLES + r'\s*\)', text):
        names.add(m.group(1))
    for m in re.finditer(r'\bauto\s*[&*]\s*(\w+)\s*=\s*&?\s*' + TABLE, text):
        names.add(m.group(1))
    handers = [m.group(1) for m in re.finditer(r'^\s*(?:static\s+)?(?:inline\s+)?' + RECORD + r'\s*[*&]\s*(\w+)\s*\(',
                                                 text, re.M)]
    for h in handers:
        for m in re.finditer(nonconst + r'\b(?:auto|' + RECORD + r')\s*[&*]\s*(\w+)\s*=\s*' + h + r'\s*\(', text):
            names.add(m.group(1))
        for m in re.finditer(r'\bif\s*\(\s*' + RECORD + r'\s*\*\s*(\w+)\s*=\s*' + h + r'\s*\(', text):
            names.add(m.group(1))
    for name in sorted(names):
        for pos, what, chain in writes(text, r'(?<![.>])\b' + name + r'\b', needfield=True):
            field = firstfield(chain)
            if (rel, field) not in ALIASES:
                faults.append(f"{rel}:{line(pos)}: writes a table through '{name}': {' '.join(what.split())[:90]}")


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
]
MUTANTFILE = 'mainwindow/operations.cpp'


def mutants(src):
    clean = open(os.path.join(src, MUTANTFILE), encoding='utf-8').read()
    missed = 0
    for m in MUTANTS:
        faults = []
        checktext(clean + '\nstatic void tablewrites_mutant(int i, int s, const float *v)\n{\n    ' + m + '\n}\n',
                  MUTANTFILE, faults)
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
        return mutants(src)
    for folder in FOLDERS:
        for root, _, names in os.walk(os.path.join(src, folder)):
            for n in sorted(names):
                if n.endswith(('.cpp', '.h')):
                    path = os.path.join(root, n)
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
