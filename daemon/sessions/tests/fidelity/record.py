#!/usr/bin/env python3
# Records real programs run under an 80x24 PTY into <name>.bin, the bytes
# the terminal received, for the screen fidelity test. Run once by hand;
# the recordings are committed.
import fcntl, os, pty, select, struct, sys, tempfile, termios, time, subprocess

COLS, ROWS = 80, 24

def record(name, argv, keys=(), env=None, cwd=None):
    pid, fd = pty.fork()
    if pid == 0:
        if cwd: os.chdir(cwd)
        e = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", COLUMNS=str(COLS), LINES=str(ROWS))
        e.update(env or {})
        os.execvpe(argv[0], argv, e)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    out = bytearray()
    pending = list(keys)
    next_key = time.time() + 1.0
    while True:
        timeout = max(0.0, next_key - time.time()) if pending else 5.0
        r, _, _ = select.select([fd], [], [], timeout)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data: break
            out += data
        elif pending:
            os.write(fd, pending.pop(0))
            next_key = time.time() + 0.7
        else:
            break
    try: os.kill(pid, 9)
    except ProcessLookupError: pass
    os.waitpid(pid, 0)
    with open(f"program-{name}.bin", "wb") as f: f.write(out)

def main():
    repo = tempfile.mkdtemp()
    g = lambda *a: subprocess.run(["git", "-C", repo, *a], check=True, capture_output=True)
    g("init", "-q", "-b", "main"); g("config", "user.name", "T"); g("config", "user.email", "t@x")
    for i in range(6):
        with open(os.path.join(repo, f"f{i % 3}.txt"), "a") as f: f.write(f"line {i}\n")
        g("add", "."); g("commit", "-qm", f"change {i}")
        if i == 2: g("checkout", "-qb", "side")
        if i == 4: g("checkout", "-q", "main"); g("merge", "-q", "--no-ff", "-m", "merge side", "side")
    text = os.path.join(repo, "notes.txt")
    with open(text, "w") as f:
        for i in range(60): f.write(f"{i:3} the quick brown fox jumps over the lazy dog, café, 日本語 {i * 7}\n")
    record("git-log-graph", ["git", "-C", repo, "log", "--graph", "--color=always", "--oneline", "--decorate", "--all"], env={"GIT_PAGER": "cat"})
    record("ls-color", ["ls", "-la", "--color=always", "/usr/share/doc/git/"])
    record("vim", ["vim", "-u", "NONE", "-N", "+syntax on", text], keys=[b"Gkk", b"ddp", b":q!\r"])
    record("less", ["less", text], keys=[b" ", b"G", b"q"])
    record("top", ["top", "-d", "0.5"], keys=[b"q"])
    record("man", ["man", "ls"], keys=[b" ", b"q"], env={"MANPAGER": "less", "PAGER": "less"})

if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    main()
