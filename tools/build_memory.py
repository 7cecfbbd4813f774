#!/usr/bin/env python3
"""What the build costs a fresh machine, measured cold (no compiler cache).

  tools/build_memory.py peaks [PRESET] [JOBS]
      Builds PRESET (default dev) in a new folder with no compiler cache and
      prints each target's heaviest object: the peak resident memory of its
      compiler, as cmake/build_memory.cmake's table wants it.
  tools/build_memory.py ci [COMMAND...]
      Clones this checkout's HEAD into a new folder and runs COMMAND there
      (default: bash .ci/run) with no compiler cache, sampling the summed
      resident memory of every process it starts; prints the time, the peak
      and the peak's share of the machine's memory.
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


def tree_rss(root):
    children, rss = {}, {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open(f'/proc/{pid}/stat') as f:
                stat = f.read()
            with open(f'/proc/{pid}/statm') as f:
                resident = int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')
        except (OSError, ValueError, IndexError):
            continue
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        children.setdefault(ppid, []).append(int(pid))
        rss[int(pid)] = resident
    total, stack = 0, [root]
    while stack:
        pid = stack.pop()
        total += rss.get(pid, 0)
        stack.extend(children.get(pid, []))
    return total


def cold_ci(command):
    work = tempfile.mkdtemp(prefix='quorvane-cold-')
    clone = os.path.join(work, 'clone')
    subprocess.run(['git', 'clone', '-q', ROOT, clone], check=True)
    env = dict(os.environ, CCACHE_DISABLE='1')
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=clone, env=env, start_new_session=True)
    peak, at = 0, 0.0
    while child.poll() is None:
        held = tree_rss(child.pid)
        if held > peak:
            peak, at = held, time.monotonic() - start
        time.sleep(0.5)
    total = machine_memory()
    print(f'cold run: exit {child.returncode} in {(time.monotonic() - start) / 60:.1f} min; '
          f'its processes held at most {peak / 2**30:.1f} GB at once ({100 * peak / total:.0f} % of '
          f'{total / 2**30:.1f} GB), {at / 60:.1f} min in')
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
