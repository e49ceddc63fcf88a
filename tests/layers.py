#!/usr/bin/env python3
# The layers of the code (README, "Architecture"). Every folder of src/ has
# a level; a file includes headers of its own folder, of the folders below
# its level, and of the folders its level's table lets it reach sideways.
# Every other #include fails the test unless it is one of the exceptions
# below, each with the reason it is needed. Then the folder graph of the
# includes is searched for cycles, and each one must be named in CYCLES with
# its reason; last, the groups of components inside one folder that include
# each other in a ring are printed (they are not faults), so what remains
# to untangle is in every run's output.
# Usage: layers.py [SRC_DIR], default ../src.
import os
import re
import sys

# From the top down. A file at the top of src/ (main.cpp) counts as app.
LEVELS = (
    ('app', ''),                  # start-up, shutdown, the frame pass, the window's GL
    ('mainwindow',),              # the main window's pass, panels, dialogs, importers
    ('view', 'gui', 'online'),    # the viewport, the widget toolkit, the online services
    ('cam', 'project'),           # operations and toolpaths; the project and its canvas
    ('text', 'geom'),             # fonts and text objects; geometry, traced from fields
    ('img',),                     # images and fields, filtered on the GPU
    ('render',),                  # drawing: GL state, shaders, textures, render models
    ('sys',),                     # memory, log, threads, files, configuration, scripts, events
    ('platform',),                # the only folder that knows the operating system
)

# Within one level: (folder, folder it may include) and why.
SIDEWAYS = {
    ('view', 'gui'): "the viewport's handles and read-outs are laid out with the toolkit's widgets",
    ('online', 'gui'): "a service's result opens its dialog through the toolkit's dialog switch",
    ('cam', 'project'): "operations are generated from the project's canvas, tools and layers",
    ('project', 'cam'): "the project owns the tool and operation tables and saves and loads them; "
                        "the two are one engine and include each other in a cycle of some forty "
                        "components, kept as one level until it is cut apart",
}

# Lower folders a folder never includes all the same.
NARROWER = {
    # The toolkit draws widgets and knows no panel or project.
    'gui': {'cam', 'project'},
}

# (file under src/, folder it includes): why the design needs it.
EXCEPTIONS = {
}

# Include cycles between folders, by the set of folders that form one, and
# why each is kept.
CYCLES = {
    frozenset({'cam', 'project'}):
        "cam and project are one level that includes itself both ways (SIDEWAYS): the project "
        "owns the tool and operation tables, and operations are generated from its canvas",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.cpp', '.h', '.hpp', '.cc', '.inc')
LEVEL = {folder: i for i, names in enumerate(LEVELS) for folder in names}


def folder_of(src, path):
    """The top folder under src/ of a path, or '' for a file at the top."""
    rel = os.path.relpath(path, src)
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else ''


def resolve(src, files, including, name):
    """The file an include names: beside the including file first, as the
    compiler looks, else from src/ (the include path). None when src/ has
    no such file (a system or generated header)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in files:
        return beside
    fromsrc = os.path.normpath(os.path.join(src, name))
    return fromsrc if fromsrc in files else None


def shown(folder):
    return folder or '(top)'


def allowed(own, target):
    """1 when the table lets a file of own include one of target."""
    if own == target or (own in ('app', '') and target in ('app', '')):
        return True
    if target in NARROWER.get(own, ()):
        return False
    if LEVEL[target] > LEVEL[own]:
        return True
    return LEVEL[target] == LEVEL[own] and (own, target) in SIDEWAYS


def read_includes(src):
    """Every quoted include of src/: (file, line number, name, resolved path)."""
    paths = []
    for root, dirs, names in os.walk(src):
        dirs.sort()
        paths += [os.path.join(root, name) for name in sorted(names)]
    files = set(paths)
    found = []
    for path in paths:
        if not path.endswith(SOURCES):
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        if '#' not in text:
            continue
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
                target = resolve(src, files, path, m.group(1))
                if target:
                    found.append((path, number, m.group(1), target))
    return found


def check(src, includes):
    """Faults against the table, the exceptions used, and the folder graph
    of the includes the table and the exceptions allow."""
    faults, used, edges = [], set(), {}
    seen = {f: 0 for f in LEVEL}
    for path, number, name, target_path in includes:
        own, target = folder_of(src, path), folder_of(src, target_path)
        rel = os.path.relpath(path, src).replace(os.sep, '/')
        if own not in LEVEL:
            faults.append(f'src/{rel}: src/{own} has no level in the table; add it to LEVELS')
            continue
        seen[own] += 1
        if target not in LEVEL:
            continue  # a header in a folder without a level is reported by its own files
        if not allowed(own, target):
            if (rel, target) not in EXCEPTIONS:
                faults.append(f'src/{rel}:{number}: includes "{name}": '
                              f'src/{shown(own)} never includes src/{shown(target)}')
                continue
            used.add((rel, target))
        if own != target:
            edges.setdefault(own, set()).add(target)
    # A check that read nothing would pass whatever the tree holds.
    for own, count in seen.items():
        if own and count == 0 and os.path.isdir(os.path.join(src, own)):
            faults.append(f'src/{own}: no includes found; is {src} the source folder?')
    return faults, used, edges


def strong_groups(nodes, edges):
    """Tarjan's strongly connected components of more than one node, each
    sorted, iteratively (a folder's components can chain deeply)."""
    index, low, onstack, stack, groups, counter = {}, {}, set(), [], [], [0]
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        onstack.add(start)
        while work:
            node, it = work[-1]
            pushed = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    onstack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    pushed = True
                    break
                if nxt in onstack:
                    low[node] = min(low[node], index[nxt])
            if pushed:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    top = stack.pop()
                    onstack.discard(top)
                    group.append(top)
                    if top == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def folder_cycles(edges):
    """Faults for the folder cycles CYCLES does not name, and the named
    cycles that no longer occur."""
    nodes = set(edges) | {t for ts in edges.values() for t in ts}
    faults, found = [], set()
    for group in strong_groups(nodes, edges):
        key = frozenset(group)
        found.add(key)
        names = ', '.join(shown(g) for g in group)
        if key in CYCLES:
            print(f'folder cycle {{{names}}}: {CYCLES[key]}')
        else:
            faults.append(f'folders {{{names}}} include each other in a cycle that CYCLES does not name')
    stale = [', '.join(sorted(k)) for k in CYCLES if k not in found]
    return faults, stale


def component_of(src, path):
    """A component is a .cpp/.h pair: its path under src/ without the ending."""
    return os.path.splitext(os.path.relpath(path, src).replace(os.sep, '/'))[0]


def component_groups(src, includes):
    """Per folder, the components that include each other in a ring."""
    edges, nodes = {}, {}
    for path, _, _, target_path in includes:
        own = folder_of(src, path)
        if not own or own != folder_of(src, target_path):
            continue
        a, b = component_of(src, path), component_of(src, target_path)
        nodes.setdefault(own, set()).update((a, b))
        if a != b:
            edges.setdefault(a, set()).add(b)
    return {own: strong_groups(members, edges) for own, members in sorted(nodes.items())}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'src'))
    if not os.path.isdir(src):
        print(f'layers: no source folder {src}')
        return 1
    includes = read_includes(src)
    faults, used, edges = check(src, includes)
    for (rel, target), reason in sorted(EXCEPTIONS.items()):
        if (rel, target) not in used:
            print(f'note: the exception src/{rel} -> src/{target} matches no include ({reason})')
    cycle_faults, stale = folder_cycles(edges)
    for names in stale:
        print(f'note: the folder cycle {{{names}}} no longer occurs; remove it from CYCLES')
    for own, groups in component_groups(src, includes).items():
        for group in groups:
            print(f'components of src/{own} in a ring ({len(group)}): {" ".join(group)}')
    faults += cycle_faults
    for fault in faults:
        print(fault)
    if faults:
        print(f'layers: {len(faults)} fault(s) against the layers of the code (README, "Architecture"); '
              'move the shared state down or set a hook at start-up instead')
        return 1
    print(f'layers: every include keeps to the layers of the code ({len(EXCEPTIONS)} exceptions)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
