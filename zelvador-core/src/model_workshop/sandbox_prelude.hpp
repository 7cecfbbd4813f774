// What Blender's Python runs in an agent's sandbox before the builder, so
// that ordinary script code works where the sandbox refuses what it cannot
// bound: it takes no byte-range lock, so SQLite locks a database with its
// lock folder (its "unix-dotfile" way) and fcntl's refused locks say why;
// where it takes no epoll (tried first), selectors, and so asyncio, wait
// with poll. Run once in a Python, however many ways reach it (Blender's
// command line, its sitecustomize).
#pragma once

#include <string_view>

namespace zelvador::model_workshop {

inline constexpr std::string_view kSandboxPrelude = R"py(
def _quorvane_sandbox():
    import ctypes, errno, fcntl, os, select, selectors, _sqlite3
    if getattr(fcntl.lockf, 'quorvane_says_why', False):
        return
    sqlite = ctypes.CDLL(getattr(_sqlite3, '__file__', None))
    sqlite.sqlite3_vfs_find.restype = ctypes.c_void_p
    dotfile = sqlite.sqlite3_vfs_find(b'unix-dotfile')
    if dotfile:
        sqlite.sqlite3_vfs_register(ctypes.c_void_p(dotfile), 1)
    why = ('%s: byte-range locks and shared flocks hold kernel memory that no cgroup charges, so a sandboxed '
           'script takes none; an exclusive fcntl.flock works, and SQLite locks with lock files'
           % os.strerror(errno.ENOLCK))
    def saying_why(call):
        def locked(*args, **kwargs):
            try:
                return call(*args, **kwargs)
            except OSError as e:
                if e.errno == errno.ENOLCK:
                    raise OSError(errno.ENOLCK, why) from None
                raise
        locked.__name__, locked.__doc__ = call.__name__, call.__doc__
        locked.quorvane_says_why = True
        return locked
    for module, name in ((fcntl, 'lockf'), (fcntl, 'fcntl'), (fcntl, 'flock'), (os, 'lockf')):
        setattr(module, name, saying_why(getattr(module, name)))
    try:
        select.epoll().close()
    except OSError:
        selectors.DefaultSelector = selectors.PollSelector
_quorvane_sandbox()
del _quorvane_sandbox
)py";

}  // namespace zelvador::model_workshop
