#!/usr/bin/env python3
"""Fails when an include crosses the layers the build declares.

The core's areas and the areas each may use are read from the `zv_area(...)`
calls of zelvador-core/CMakeLists.txt, so the check and the link lines cannot
drift apart. Rules:
  - a file includes another area only through that area's front header
    `<area>/<area>.hpp`, and only an area its own area declares (DEPS);
  - the base (the areas declared BASE) includes no area;
  - nothing in zelvador-core includes the shell (desktop/);
  - only the composition root includes service.hpp inside the core;
  - the composition root is service.{hpp,cpp} alone: an area's operations
    live on the area's own object, never in a root service_*.cpp file;
  - the shell, its command groups and the benchmarks reach the desktop's agent
    tools (desktop/agent_tools/) only through agent_tools/agent_tools.hpp;
  - no code turns a folder held open back into a path: `fd_path()` and
    /proc/self/fd paths are refused outside the files named below.
Tests under tests/<area>/ may include their own area's inner headers.
In the web UI (desktop/ui/src), imports point one way: no circle of imports,
between folders or inside one, and no area imports the shell (shell/), which
builds on every area (the page's entry beside the folders may). An import
made when it is needed (`import("…")`, and the type of one) counts as any
other: a view loaded on demand is still one its importer builds on.

Usage: check_layers.py [ROOT]   (ROOT: the repository; default: this file's parent's parent)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(r'''(?:^|\n)\s*(?:import|export)\s[^;'"]*?(?:from\s+)?['"](\.{1,2}/[^'"]+)['"]''')
LATER_IMPORT = re.compile(r'''\bimport\s*\(\s*['"](\.{1,2}/[^'"]+)['"]\s*\)''')
AREA_CALL = re.compile(r'zv_area\(\s*([A-Za-z0-9_]+)\s+([^)]*)\)', re.S)
FD_PATH = re.compile(r'\bfd_path\s*\(')
PROC_FD = re.compile(r'/proc/self/fd(?!info)')

# Beneath a project's folder the folder held is the only way: a path made
# again from it (`fd_path()`, /proc/self/fd/N) reaches whatever the kernel
# names at that instant. /proc/self/fd stays only for what is no project's
# folder: a sandboxed program's own file, an access list's target, the
# sandbox's /dev/fd, and the folder chooser naming where a folder the user
# browses really is.
PROC_FD_NO_PROJECT = {
    "zelvador-core/src/process/sandbox_python.cpp",
    "zelvador-core/src/process/file_acl.cpp",
    "zelvador-core/src/process/sandbox.cpp",
    "desktop/folders.cpp",
}


def read_areas(cmake_text):
    """Each area by its id (its folder, or its target for root files), with
    whether it is base, the ids it declares in DEPS, and the root files it owns."""
    calls = []
    for name, body in AREA_CALL.findall(re.sub(r'#[^\n]*', '', cmake_text)):
        info = {"target": name, "base": False, "deps": set(), "files": set(), "headers": set(), "dir": None}
        mode = None
        for w in body.split():
            if w in ("DIR", "DEPS", "FILES", "HEADERS", "BASE", "OWN_PCH", "LIBS"):
                mode = w
                info["base"] = info["base"] or w == "BASE"
                continue
            if mode == "DIR":
                info["dir"] = w
            elif mode == "DEPS":
                info["deps"].add(w)
            elif mode == "FILES":
                info["files"].add(w.rsplit(".", 1)[0])
            elif mode == "HEADERS":
                info["headers"].add(w)
        if info["dir"] is not None:
            calls.append(info)
    ids = {c["target"]: (c["target"] if c["dir"] == "." else c["dir"]) for c in calls}
    areas = {}
    for c in calls:
        areas[ids[c["target"]]] = {"base": c["base"], "root": c["dir"] == ".", "files": c["files"],
                                   "headers": c["headers"],
                                   "deps": {ids.get(d, d) for d in c["deps"]}}
    return areas


def check(root):
    core = os.path.join(root, "zelvador-core")
    src = os.path.join(core, "src")
    desktop = os.path.join(root, "desktop")
    with open(os.path.join(core, "CMakeLists.txt")) as f:
        areas = read_areas(f.read())
    if not areas:
        return ["zelvador-core/CMakeLists.txt declares no zv_area"]
    root_owner = {stem: aid for aid, a in areas.items() if a["root"] for stem in a["files"]}

    def area_of(include):
        """The area an include names, with whether it is that area's front header; None when not the core's."""
        parts = include.split("/")
        if len(parts) > 1 and parts[0] in areas and not areas[parts[0]]["root"]:
            public = include == f"{parts[0]}/{parts[0]}.hpp" or "/".join(parts[1:]) in areas[parts[0]]["headers"]
            return parts[0], public
        if len(parts) == 1 and os.path.isfile(os.path.join(src, include)):
            return root_owner.get(include.rsplit(".", 1)[0], "(undeclared root file)"), True
        return None

    web_ui = os.path.join(desktop, "ui")

    def files_under(top):
        for dirpath, dirnames, filenames in os.walk(top):
            # The web UI is skipped by its path: an area may be called "ui" too.
            dirnames[:] = [d for d in dirnames if d not in ("node_modules", "fixtures", "fake_tools")
                           and os.path.join(dirpath, d) != web_ui]
            for name in sorted(filenames):
                if name.endswith((".cpp", ".hpp", ".h", ".cc")):
                    yield os.path.join(dirpath, name)

    def includes(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return INCLUDE.findall(f.read())

    problems = []
    for path in files_under(src):
        rel = os.path.relpath(path, src)
        parts = rel.split(os.sep)
        if len(parts) == 1 and re.fullmatch(r"service_.+\.cpp", parts[0]):
            problems.append(f"{rel}: a root service_*.cpp file; put these operations on their area's own object")
            continue
        own = root_owner.get(parts[0].rsplit(".", 1)[0]) if len(parts) == 1 else parts[0]
        if own not in areas:
            problems.append(f"{rel}: not part of any zv_area")
            continue
        for inc in includes(path):
            if "/" not in inc and os.path.isfile(os.path.join(os.path.dirname(path), inc)) and len(parts) > 1:
                continue  # a sibling in the same folder
            if os.path.isfile(os.path.join(desktop, inc)) and not os.path.isfile(os.path.join(src, inc)):
                problems.append(f"{rel}: includes the shell's {inc}")
                continue
            found = area_of(inc)
            if found is None or found[0] == own:
                continue
            other, is_front = found
            if other not in areas:
                problems.append(f"{rel}: includes {inc}, which no zv_area owns")
                continue
            if not is_front:
                problems.append(f"{rel}: includes {inc}, an inner header of {other}/ (use {other}/{other}.hpp)")
            if areas[own]["base"] and not areas[other]["base"]:
                problems.append(f"{rel}: the base includes the area {other}")
            elif other not in areas[own]["deps"]:
                problems.append(f"{rel}: includes {other}, which {own} does not declare in DEPS")

    # The agent tools' own files and the shell's tests may open the tools'
    # inner headers; everyone else takes the front header.
    tools_front = "agent_tools/agent_tools.hpp"
    tools_inside = (os.path.join(desktop, "agent_tools") + os.sep, os.path.join(desktop, "tests") + os.sep)

    # The shell, the benchmarks and the tests reach areas through their front
    # headers; tests/<area>/ and bench/<area>_bench.cpp may open their own
    # area's inner headers. A header of the folder's own (a test fixture, a
    # shell header) is no area's.
    for top in (desktop, os.path.join(root, "bench"), os.path.join(core, "tests")):
        if not os.path.isdir(top):
            continue
        for path in files_under(top):
            rel = os.path.relpath(path, root)
            parts = os.path.relpath(path, top).split(os.sep)
            own = None
            if top.endswith("tests") and len(parts) > 1:
                own = parts[0]
            elif top.endswith("bench") and parts[-1].endswith("_bench.cpp"):
                own = parts[-1][: -len("_bench.cpp")]
            for inc in includes(path):
                if (inc.startswith("agent_tools/") and inc != tools_front and not path.startswith(tools_inside)
                        and os.path.isfile(os.path.join(desktop, inc))):
                    problems.append(f"{rel}: includes {inc}, an inner header of the agent tools (use {tools_front})")
                    continue
                if os.path.isfile(os.path.join(top, inc)) or os.path.isfile(os.path.join(os.path.dirname(path), inc)):
                    continue
                found = area_of(inc)
                if found and found[0] != own and not found[1]:
                    problems.append(f"{rel}: includes {inc}, an inner header of {found[0]}/ (use {found[0]}/{found[0]}.hpp)")
    problems += held_paths(root, files_under)
    return problems


def held_paths(root, files_under):
    """The code (the core, the shell, the benchmarks; not the tests) that
    makes a path of a folder held open."""
    found = []
    tops = [os.path.join(root, "zelvador-core", "src"), os.path.join(root, "desktop"), os.path.join(root, "bench")]
    for top in tops:
        if not os.path.isdir(top):
            continue
        for path in files_under(top):
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if rel.startswith("desktop/tests/"):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if FD_PATH.search(text):
                found.append(f"{rel}: makes a path of a folder held (fd_path()); act beneath its descriptor")
            elif PROC_FD.search(text) and rel not in PROC_FD_NO_PROJECT:
                found.append(f"{rel}: makes a /proc/self/fd path; act beneath the descriptor of the folder held")
    return found


def web_ui_modules(src):
    """The web UI's modules (tests aside), each with the modules it imports."""
    modules = {}
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames[:] = [d for d in dirnames if d != "node_modules"]
        for name in filenames:
            if name.endswith((".ts", ".tsx")) and not re.search(r"\.test\.tsx?$", name):
                modules[os.path.join(dirpath, name)] = []

    def resolve(importer, spec):
        base = os.path.normpath(os.path.join(os.path.dirname(importer), spec))
        for c in (base, base + ".ts", base + ".tsx", os.path.join(base, "index.ts"), os.path.join(base, "index.tsx")):
            if c in modules:
                return c
        return None

    for path in modules:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        named = IMPORT.findall(text) + LATER_IMPORT.findall(text)
        modules[path] = sorted({r for r in (resolve(path, m) for m in named) if r})
    return modules


def web_ui_circles(modules):
    """Each circle of relative imports among the modules, its files sorted."""
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, circles, counter = {}, {}, set(), [], [], 0
    for start in sorted(modules):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            v, i = work.pop()
            if i == 0:
                index[v] = low[v] = counter
                counter += 1
                stack.append(v)
                on_stack.add(v)
            edges = modules[v]
            if i < len(edges):
                work.append((v, i + 1))
                w = edges[i]
                if w not in index:
                    work.append((w, 0))
                elif w in on_stack:
                    low[v] = min(low[v], index[w])
                continue
            if low[v] == index[v]:
                circle = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    circle.append(w)
                    if w == v:
                        break
                if len(circle) > 1 or v in modules[v]:
                    circles.append(sorted(circle))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[v])
    return circles


def web_ui_problems(src):
    modules = web_ui_modules(src)
    rel = lambda m: os.path.relpath(m, src)
    problems = []
    for circle in web_ui_circles(modules):
        folders = {os.path.dirname(m) for m in circle}
        where = "between folders" if len(folders) > 1 else f"inside {rel(folders.pop()) or '.'}/"
        problems.append(f"desktop/ui/src: imports go round {where}: {', '.join(rel(m) for m in circle)}")
    shell = os.path.join(src, "shell")
    for path, imported in sorted(modules.items()):
        area = rel(path).split(os.sep)
        if len(area) == 1 or area[0] == "shell":
            continue
        for target in imported:
            if target.startswith(shell + os.sep):
                problems.append(f"desktop/ui/src/{rel(path)}: imports the shell's {rel(target)}; "
                                "the shell builds on the areas, so an area takes what it needs as a prop or from lib/")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    web_src = os.path.join(root, "desktop", "ui", "src")
    if os.path.isdir(web_src):
        problems += web_ui_problems(web_src)
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} include(s) or held folder path(s) cross the declared layers")
        return 1
    print("layers: every include follows the declared layers, and no folder held is made a path")
    return 0


if __name__ == "__main__":
    sys.exit(main())
