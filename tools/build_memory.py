#!/usr/bin/env python3
"""What the build costs a fresh machine, measured cold (no compiler cache).

  tools/build_memory.py peaks [PRESET] [JOBS]
      Builds PRESET (default dev) in a new folder with no compiler cache and
      prints each target's heaviest object: the peak resident memory of its
      compiler, as cmake/build_memory.cmake's table wants it.
  tools/build_memory.py ci [COMMAND...]
      Clones this checkout's HEAD into a new folder and runs COMMAND there
      (default: bash .ci/run) with no compiler cache, sampling the memory
      every process it starts holds (its proportional share, so that pages
      several share count once); prints the time, and the peak while it sets
      up and builds and while it tests, with their shares of the machine.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def machine_memory():
    with open('/proc/meminfo') as f:
        for line in f:
            if line.startswith('MemTotal:'):
                return int(line.split()[1]) * 1024
    return 0


def launch(log, argv):
    """Runs one compile and appends its peak (KiB), seconds and output to LOG."""
    start = time.monotonic()
    child = subprocess.Popen(argv)
    _, status, usage = os.wait4(child.pid, 0)
    out = argv[argv.index('-o') + 1] if '-o' in argv else '?'
    with open(log, 'a') as f:
        f.write(f'{usage.ru_maxrss} {time.monotonic() - start:.1f} {os.path.abspath(out)}\n')
    return os.waitstatus_to_exitcode(status)


def peaks(preset, jobs):
    work = tempfile.mkdtemp(prefix='quorvane-peaks-')
    log = os.path.join(work, 'peaks.log')
    launcher = os.path.join(work, 'launch')
    with open(launcher, 'w') as f:
        f.write(f'#!/bin/sh\nexec {sys.executable} {os.path.abspath(__file__)} launch {log} "$@"\n')
    os.chmod(launcher, 0o755)
    build = os.path.join(work, 'build')
    subprocess.run(['cmake', '--preset', preset, '-B', build, f'-DCCACHE_PROGRAM={launcher}'],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', build, '--', f'-j{jobs}'], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    heaviest = {}
    with open(log) as f:
        for line in f:
            kib, seconds, out = line.split(maxsplit=2)
            m = re.search(r'/CMakeFiles/([^/]+)\.dir/', out)
            if m:
                target = m.group(1)
                heaviest[target] = max(heaviest.get(target, (0, 0)), (int(kib) // 1024, float(seconds)))
    for target, (mib, seconds) in sorted(heaviest.items(), key=lambda kv: -kv[1][0]):
        print(f'{target:36} {mib:6} MB {seconds:6.1f} s')
    shutil.rmtree(work, ignore_errors=True)


def held(pid):
    """A process's proportional share of the memory it maps: shared pages
    (a program's file, a precompiled header) count once over all of them."""
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def tree_held(root):
    """What the tree under ROOT holds, and whether CTest runs in it yet."""
    children, names = {}, {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open(f'/proc/{pid}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        children.setdefault(ppid, []).append(int(pid))
        names[int(pid)] = stat[stat.index('(') + 1:stat.rindex(')')]
    total, testing, stack = 0, False, [root]
    while stack:
        pid = stack.pop()
        total += held(pid)
        testing = testing or names.get(pid) == 'ctest'
        stack.extend(children.get(pid, []))
    return total, testing


def cold_ci(command):
    work = tempfile.mkdtemp(prefix='quorvane-cold-')
    clone = os.path.join(work, 'clone')
    subprocess.run(['git', 'clone', '-q', ROOT, clone], check=True)
    env = dict(os.environ, CCACHE_DISABLE='1')
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=clone, env=env, start_new_session=True)
    # The peaks before CTest starts (setting up and building) and after it.
    highest = {False: (0, 0.0), True: (0, 0.0)}
    tested = False
    while child.poll() is None:
        total, testing = tree_held(child.pid)
        tested = tested or testing
        if total > highest[tested][0]:
            highest[tested] = (total, time.monotonic() - start)
        time.sleep(0.5)
    memory = machine_memory()
    print(f'cold run: exit {child.returncode} in {(time.monotonic() - start) / 60:.1f} min')
    for phase, (peak, at) in (("building", highest[False]), ("testing", highest[True])):
        print(f'  {phase}: its processes held at most {peak / 2**30:.1f} GB at once '
              f'({100 * peak / memory:.0f} % of {memory / 2**30:.1f} GB), {at / 60:.1f} min in')
    shutil.rmtree(work, ignore_errors=True)
    return child.returncode


if __name__ == '__main__':
    args = sys.argv[1:]
    if args[:1] == ['launch']:
        sys.exit(launch(args[1], args[2:]))
    if args[:1] == ['peaks']:
        peaks(args[1] if len(args) > 1 else 'dev', args[2] if len(args) > 2 else str(os.cpu_count()))
    elif args[:1] == ['ci']:
        sys.exit(cold_ci(args[1:] or ['bash', '.ci/run']))
    else:
        print(__doc__.strip())
        sys.exit(2)
