"""What the launchers of FTP servers in inetd mode share (vsftpd_server.py,
pureftpd_server.py): a listener on 127.0.0.1 that prints "PORT <n>" and runs the server's
command for each connection it accepts, the connection as the command's standard input and
output. On SIGTERM it ends every connection's server, removes the launcher's temporary
directory and ends; it ends too when the process that started it goes.
"""
import ctypes
import shutil
import signal
import socket
import subprocess
import os

PR_SET_PDEATHSIG = 1


def serve(port, command, directory):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A restart takes the port again at once.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    servers = []

    def end(*_):
        # Each server runs in a session of its own, out of reach of a signal to the group.
        for server in servers:
            if server.poll() is None:
                server.kill()
        shutil.rmtree(directory, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        servers = [s for s in servers if s.poll() is None]
        servers.append(subprocess.Popen(command, stdin=conn.fileno(), stdout=conn.fileno(),
                                        stderr=subprocess.DEVNULL, close_fds=True,
                                        start_new_session=True))
        conn.close()
