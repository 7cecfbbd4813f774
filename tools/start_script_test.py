#!/usr/bin/env python3
"""scripts/start.sh prints what the program says, and the set-up and build only when they fail.

The real start.sh runs in a copy of the scripts folder whose set-up and build
are stand-ins that talk a lot; the program is a stand-in that prints one line.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
START = os.path.join(os.path.dirname(HERE), "scripts", "start.sh")
LINE = "Quorvane is already running. Open http://127.0.0.1:40123/#k\n"
FIRST = "Building Quorvane for the first time; this takes a while (progress in build/start.log).\n"

PROGRAM = f"""#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/args"
printf '{LINE.strip()}\\n'
"""


def executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def tree(root, built_before, build_ok):
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy(START, os.path.join(root, "scripts", "start.sh"))
    program = os.path.join(root, "build", "release", "desktop", "quorvane")
    executable(os.path.join(root, "scripts", "setup.sh"), "#!/bin/sh\necho 'setup: checking packages'\n")
    build = ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/build-args\"\n"
             "echo 'vite v7 building for production...'\necho 'ninja: no work to do.' >&2\n")
    if build_ok:
        build += f"mkdir -p '{os.path.dirname(program)}'\ncat > '{program}' <<'EOF'\n{PROGRAM}EOF\nchmod +x '{program}'\n"
    else:
        build += "echo 'error: the compiler stopped' >&2\nexit 2\n"
    executable(os.path.join(root, "scripts", "build.sh"), build)
    if built_before:
        executable(program, PROGRAM)
    return program


# (program there before, build succeeds, display, expected stdout, expected program arguments or None when it must not run)
CASES = [
    (True, True, "", LINE, ["--browser", "--x"]),
    (True, True, ":0", LINE, ["--x"]),
    (False, True, "", FIRST + LINE, ["--browser", "--x"]),
    (True, False, "", "", None),
]


def main():
    failures = 0
    for built_before, build_ok, display, out, args in CASES:
        name = f"program there {built_before}, build ok {build_ok}, display {display!r}"
        with tempfile.TemporaryDirectory() as tmp:
            program = tree(tmp, built_before, build_ok)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            if display:
                env["DISPLAY"] = display
            got = subprocess.run(["bash", os.path.join(tmp, "scripts", "start.sh"), "--x"],
                                 capture_output=True, text=True, env=env, timeout=60)
            ran = os.path.join(os.path.dirname(program), "args")
            problems = []
            if got.stdout != out:
                problems.append(f"stdout {got.stdout!r}, expected {out!r}")
            if args is None:
                if got.returncode == 0:
                    problems.append("a failed build still exited 0")
                if os.path.exists(ran):
                    problems.append("the program ran after a failed build")
                if "the compiler stopped" not in got.stderr or "build/start.log" not in got.stderr:
                    problems.append(f"the failure was not shown with its log: {got.stderr!r}")
            else:
                if got.returncode != 0 or got.stderr:
                    problems.append(f"exit {got.returncode}, stderr {got.stderr!r}")
                seen = open(ran).read().split() if os.path.exists(ran) else None
                if seen != args:
                    problems.append(f"program arguments {seen}, expected {args}")
                log_path = os.path.join(tmp, "build", "start.log")
                log = open(log_path).read() if os.path.exists(log_path) else ""
                if "ninja: no work to do." not in log:
                    problems.append(f"the build's output is not in the log: {log!r}")
                built = open(os.path.join(tmp, "scripts", "build-args")).read().split()
                if built != ["release", "quorvane"]:
                    problems.append(f"the build was asked for {built}, expected only the program's target")
            for p in problems:
                print(f"{name}: {p}")
            failures += bool(problems)
    print("start_script: ok" if failures == 0 else f"start_script: {failures} case(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
