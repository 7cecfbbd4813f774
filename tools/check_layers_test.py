#!/usr/bin/env python3
"""The layering check passes on the tree and fails on each forbidden include."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, "check_layers.py")

# (file added to a copy of the tree, its text, what the check must say)
CASES = [
    ("zelvador-core/src/memory/bad.cpp", '#include "agent/runner.hpp"\n', "an inner header of agent/"),
    ("zelvador-core/src/memory/bad.cpp", '#include "agent/agent.hpp"\n', "memory does not declare"),
    ("zelvador-core/src/codec/bad.cpp", '#include "projects/projects.hpp"\n', "the base includes the area projects"),
    ("zelvador-core/src/store/bad.cpp", "#include \"state.hpp\"\n", "includes the shell's state.hpp"),
    ("zelvador-core/src/agent/bad.cpp", '#include "service.hpp"\n', "does not declare"),
    ("zelvador-core/src/newarea/x.cpp", "int x;\n", "not part of any zv_area"),
    ("zelvador-core/src/service_x.cpp", '#include "service.hpp"\n', "a root service_*.cpp file"),
    ("desktop/commands/bad.cpp", '#include "changeset/records_codec.hpp"\n', "an inner header of changeset/"),
    # The shell's root, its command groups and the benchmarks take the agent
    # tools' front header only.
    ("desktop/bad.cpp", '#include "agent_tools/tool_host.hpp"\n', "an inner header of the agent tools"),
    ("desktop/commands/bad.cpp", '#include "agent_tools/model_tools.hpp"\n', "an inner header of the agent tools"),
    ("bench/bad_bench.cpp", '#include "agent_tools/model_bank.hpp"\n', "an inner header of the agent tools"),
    ("zelvador-core/tests/memory/bad_test.cpp", '#include "agent/task.hpp"\n', "an inner header of agent/"),
    # An area named like the web UI's folder is still read.
    ("zelvador-core/src/ui/bad.cpp", '#include "team/coordinator.hpp"\n', "an inner header of team/"),
    # A folder held is never turned back into a path.
    ("zelvador-core/src/rojo/bad.cpp", "auto p = folder.fd_path() / \"x\";\n", "makes a path of a folder held"),
    ("desktop/commands/bad.cpp", 'auto p = fmt::format("/proc/self/fd/{}", fd);\n', "makes a /proc/self/fd path"),
    ("bench/bad_bench.cpp", "auto p = held.fd_path();\n", "makes a path of a folder held"),
]


# Files added together that make a circle of imports across two web UI
# folders: by plain imports, and closed by an import made only when needed
# (a view loaded on demand, or the type of one).
CIRCLES = [
    {
        "desktop/ui/src/plan/circle.ts": 'import type { B } from "../doctor/circle";\nexport type A = B;\n',
        "desktop/ui/src/doctor/circle.ts": 'import type { A } from "../plan/circle";\nexport type B = A | 1;\n',
    },
    {
        "desktop/ui/src/plan/circle.ts": 'import { b } from "../doctor/circle";\nexport const a = () => b;\n',
        "desktop/ui/src/doctor/circle.ts": 'const view = () => import("../plan/circle").then((m) => m.a);\nexport const b = view;\n',
    },
    {
        "desktop/ui/src/plan/circle.ts": 'import { b } from "../doctor/circle";\nexport const a = b;\n',
        "desktop/ui/src/doctor/circle.ts": 'type A = typeof import("../plan/circle").a;\nexport const b: A | 1 = 1;\n',
    },
]


# Files added to the web UI that break its other rules, and what the check says.
WEB_UI = [
    # Two files of one folder that import each other, the one only for a type.
    ({"desktop/ui/src/team/one.ts": 'import type { B } from "./two";\nexport type A = B;\n',
      "desktop/ui/src/team/two.ts": 'import type { A } from "./one";\nexport type B = A | 1;\n'},
     "imports go round inside team/: team/one.ts, team/two.ts"),
    # An area that builds on the shell, for a component or a type alone.
    ({"desktop/ui/src/plan/bad.ts": 'export { HomePage } from "../shell/HomePage";\n'},
     "desktop/ui/src/plan/bad.ts: imports the shell's shell/HomePage.tsx"),
    ({"desktop/ui/src/workspace/bad.ts": 'import type { Page } from "../shell/AppRoot";\nexport type P = Page;\n'},
     "desktop/ui/src/workspace/bad.ts: imports the shell's shell/AppRoot.tsx"),
]


def copy_tree(dest):
    for part in ("zelvador-core", "bench"):
        shutil.copytree(os.path.join(ROOT, part), os.path.join(dest, part))
    shutil.copytree(os.path.join(ROOT, "desktop"), os.path.join(dest, "desktop"),
                    ignore=shutil.ignore_patterns("ui"))
    shutil.copytree(os.path.join(ROOT, "desktop", "ui", "src"), os.path.join(dest, "desktop", "ui", "src"))


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def main():
    failures = 0
    clean = run(ROOT)
    if clean.returncode != 0:
        print("the tree itself fails the check:\n" + clean.stdout)
        failures += 1
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "tree")
        copy_tree(base)
        for rel, text, expected in CASES:
            path = os.path.join(base, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            got = run(base)
            os.remove(path)
            if got.returncode == 0 or expected not in got.stdout:
                print(f"{rel} with {text.strip()}: expected a failure saying '{expected}', got:\n{got.stdout}")
                failures += 1
        for circle in CIRCLES:
            for rel, text in circle.items():
                with open(os.path.join(base, rel), "w") as f:
                    f.write(text)
            got = run(base)
            for rel in circle:
                os.remove(os.path.join(base, rel))
            if got.returncode == 0 or "imports go round between folders: doctor/circle.ts, plan/circle.ts" not in got.stdout:
                print(f"a circle of imports between plan/ and doctor/ ({circle['desktop/ui/src/doctor/circle.ts'].strip()}): "
                      f"expected a failure, got:\n{got.stdout}")
                failures += 1
        for files, expected in WEB_UI:
            for rel, text in files.items():
                with open(os.path.join(base, rel), "w") as f:
                    f.write(text)
            got = run(base)
            for rel in files:
                os.remove(os.path.join(base, rel))
            if got.returncode == 0 or expected not in got.stdout:
                print(f"{', '.join(files)}: expected a failure saying '{expected}', got:\n{got.stdout}")
                failures += 1
    print("check_layers: ok" if failures == 0 else f"check_layers: {failures} case(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
