#!/usr/bin/python3
"""pure-ftpd on 127.0.0.1 for the FTP tests, a third real server beside ftp_server.py and
vsftpd_server.py (it reads the argument of a LIST as options and names of its own: a name
with blanks is several names to it).

The daemon is Debian's, unpacked beside the build by scripts/setup.sh (installed, the package
would remove vsftpd). Listens on a free port (or --port), prints "PORT <n>" and serves each
connection with a pure-ftpd of its own in inetd mode (the connection as its standard input and
output), with its default settings but for its users: one virtual user (--user, --password)
in a password database that pure-pw makes in a temporary directory, whose home is --root.
pure-ftpd serves its users only when started as root; a virtual user never has the root's id,
so the tree is handed to the user "nobody" (65534), as whom the daemon then reads and writes
there. Ends on SIGTERM, and with it every connection's server; ends too when the process that
started it goes (inetd_serve.py).
"""
import argparse
import os
import subprocess
import tempfile
import warnings

import inetd_serve

NOBODY = 65534


def hand_over(root):
    for directory, dirs, files in os.walk(root):
        for name in [directory] + [os.path.join(directory, n) for n in dirs + files]:
            os.lchown(name, NOBODY, NOBODY)


def make_users(args, directory):
    passwd = os.path.join(directory, "passwd")
    database = os.path.join(directory, "users.pdb")
    # The password as crypt(3) hashes it: pure-pw's own hash takes seconds at every log-on.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    hashed = crypt.crypt(args.password, crypt.mksalt(crypt.METHOD_SHA512))
    with open(passwd, "w") as f:
        f.write("%s:%s:%d:%d::%s/./::::::::::::\n"
                % (args.user, hashed, NOBODY, NOBODY, os.path.abspath(args.root)))
    subprocess.run([args.pure_pw, "mkdb", database, "-f", passwd], check=True)
    return database


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="kest")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--pure-pw", required=True)
    args = parser.parse_args()

    directory = tempfile.mkdtemp(prefix="kest_pureftpd_")
    hand_over(args.root)
    database = make_users(args, directory)
    inetd_serve.serve(args.port, [args.daemon, "-l", "puredb:" + database], directory)


if __name__ == "__main__":
    main()
