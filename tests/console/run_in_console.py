#!/usr/bin/env python3
"""Runs a command with a fresh pseudo-terminal as its standard input.

Wine gives a console to a Windows program only when one of its standard streams is a terminal,
and ctest (like CI) has none. With the terminal on standard input only, Wine's console host draws
into the terminal, while the program's standard output and error still reach our caller as they
are. What the host draws is read and thrown away, so that it never blocks on a full terminal.
"""

import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import threading

# Larger than any screen buffer the tests ask for.
ROWS, COLUMNS = 60, 160


def drain(master):
    while True:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: run_in_console.py COMMAND [ARGUMENT...]")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    process = subprocess.Popen(sys.argv[1:], stdin=slave, start_new_session=True)
    os.close(slave)
    threading.Thread(target=drain, args=(master,), daemon=True).start()
    # Wine's background processes may keep the terminal open after the program ends, so the
    # program's end, not the terminal's, ends the wait.
    code = process.wait()
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
