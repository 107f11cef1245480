#!/usr/bin/env python3
"""Runs the consoles example as the README starts it and works both consoles as a client would.

The program is copied, with its own settings file set to free loopback ports, into a directory
of its own (the settings file is read beside the program; its libraries are found in its own
directory). Then: GET /status answers 200 with the status XML, any other request 204 (HEAD
/status among them); a telnet client logs on with the shell's account, runs STATUS and HELP,
lists device classes with CLASS SON (the settings load the drivers library), and QUIT ends its
session at the next key; SIGTERM ends the program with exit code 0. A telnet port the
settings leave off makes the program say so and end with 1.

    check_consoles.py <program>
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

BOUND_S = 20  # any one wait


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def start(program, work, telnet, http):
    """The program's copy with its settings file, the example's own but for the two ports."""
    with open(program + ".CLSID", encoding="ascii") as f:
        settings = f.read()
    for key, port in (("Http.Port", http), ("Port", telnet)):
        settings, found = re.subn(r"(?m)^%s=.*$" % re.escape(key), "%s=%d" % (key, port),
                                  settings)
        if found != 1:
            fail("the settings file beside the program has no one key " + key)
    copy = os.path.join(work, os.path.basename(program))
    shutil.copy2(program, copy)
    with open(copy + ".CLSID", "w", encoding="ascii") as f:
        f.write(settings)
    paths = [os.path.dirname(os.path.abspath(program)), os.environ.get("LD_LIBRARY_PATH", "")]
    env = dict(os.environ, LD_LIBRARY_PATH=":".join(p for p in paths if p))
    return subprocess.Popen([copy], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                            text=True)


def http_request(port, method, path):
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND_S) as s:
        s.sendall(("%s %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % (method, path)).encode())
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    return answer.decode("latin-1")


class Telnet:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=BOUND_S)
        self.got = b""

    def until(self, text):
        while text.encode() not in self.got:
            chunk = self.s.recv(4096)
            if not chunk:
                fail("telnet: the connection closed before %r; got %r" % (text, self.got))
            self.got += chunk
        head, _, self.got = self.got.partition(text.encode())
        return head.decode("latin-1")

    def send(self, line):
        self.s.sendall(line.encode() + b"\r")


def check_running(program, work):
    telnet, http = free_port(), free_port()
    proc = start(program, work, telnet, http)
    try:
        ready = ""
        if select.select([proc.stdout], [], [], BOUND_S)[0]:
            ready = proc.stdout.readline()
        if "telnet on port %d, HTTP on port %d" % (telnet, http) not in ready:
            fail("the program did not start both consoles: " + ready + proc.stdout.read())

        ok = "HTTP/1.1 200 OK\r\n"
        empty = "HTTP/1.1 204 No content\r\n"
        body = 'telnet="%d" http="%d"' % (telnet, http)
        # method, path: the start of the answer, a text it holds
        for method, path, head, text in (("GET", "/STATUS", ok, body),
                                         ("GET", "/other", empty, ""),
                                         ("HEAD", "/status", empty, "")):
            answer = http_request(http, method, path)
            if not answer.startswith(head) or text not in answer:
                fail("%s %s answered: %r" % (method, path, answer))

        client = Telnet(telnet)
        client.until("UserName:")
        client.send(" kest20 ")
        client.until("Password:")
        client.send("mrvk73")
        client.until("(:>")
        client.send("status")
        if "telnet on port %d, HTTP on port %d" % (telnet, http) not in client.until("(:>"):
            fail("telnet STATUS did not answer")
        client.send("help")
        listing = client.until("(:>").split()
        for command in ("QUIT", "HELP", "LOG", "RES", "CLASS", "AUTOTASK", "STATUS"):
            if command not in listing:
                fail("telnet HELP lacks " + command + ": " + " ".join(listing))
        # The command, and the lines its answer holds.
        for command, lines in (
                ("class son CVideoSrcA", ["Parent class : NAME=CVideoSrcA", "CVideoSrcX_Line"]),
                ("class son CVideoSrc_VDCP", ["NAME=CVideoSrc_VDCP", "CVideoSrc_Leitch"]),
                ("class son NoSuchClass", ["Parent class : NAME=CClassA", "CDeviceA"])):
            client.send(command)
            answer = client.until("(:>")
            for line in lines:
                if line not in answer:
                    fail("telnet %s lacks %r: %r" % (command, line, answer))
        client.send("quit")
        client.until("Press any key to exit")
        client.s.sendall(b" ")
        if client.s.recv(100):
            fail("telnet: the session went on after QUIT")

        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=BOUND_S)
        if proc.returncode != 0 or "consoles: stopping" not in out:
            fail("the program ended with %d after SIGTERM:\n%s" % (proc.returncode, out))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("ok: both consoles answer, and SIGTERM ends the program")


def check_telnet_off(program, work):
    proc = start(program, work, 0, free_port())
    out, _ = proc.communicate(timeout=BOUND_S)
    if proc.returncode != 1 or "telnet shell could not start" not in out:
        fail("with no telnet port the program ended with %d:\n%s" % (proc.returncode, out))
    print("ok: a console left off is named, exit code 1")


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        check_running(program, work)
        check_telnet_off(program, work)


if __name__ == "__main__":
    main()
