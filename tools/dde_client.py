#!/usr/bin/env python3
"""A DDE client for Tarvolo and Pontex on Linux, in the standard library only.

usage: dde_client.py [--service NAME] [--topic NAME] [EXECUTE ...]

Opens one conversation with the DDE service NAME (default Orvlink95, which
is Tarvolo's; the topic may be any), sends each EXECUTE as one execute,
prints each acknowledgement ("ack 0x8000" accepted, "ack 0x4000" busy,
"ack 0x0000" refused), disconnects and waits for the disconnect's answer,
which says whether the service took the conversation (Pontex: the receipt).
Without an EXECUTE it sends a sample receipt in two executes. Exit status:
0 when every execute was accepted and the disconnect taken, 1 when one was
not, the disconnect was not answered or the service ended the
conversation, 2 when the service cannot be reached.

The module's Conversation class and socket_path() are what an application
needs; copy them.
"""

import os
import socket
import struct
import sys

ACCEPTED = 0x8000  # DDE_FACK: taken (Tarvolo: queued for the register)
BUSY = 0x4000  # DDE_FBUSY: not taken now, send it again later
REFUSED = 0  # not taken

# Two sale lines (one with an accented letter, sent in Windows-1252), the
# subtotal and cash.
SAMPLE_RECEIPT = ["[PLU,PANE,1.50,1,2][PLU,CAFF\u00c8,1.20,2,1]", "[SBT][CASH]"]


def _fold(byte):
    """The lower case of a Windows-1252 byte, as service names compare."""
    if 0x41 <= byte <= 0x5A or (0xC0 <= byte <= 0xDE and byte != 0xD7):
        return byte + 0x20
    if byte in (0x8A, 0x8C, 0x8E):
        return byte + 0x10
    if byte == 0x9F:
        return 0xFF
    return byte


def socket_name(service):
    """The file name of a service's socket: the name in lower case, every
    byte outside a-z 0-9 . _ - (and a name of only "." or "..") as %XX."""
    raw = service.encode("cp1252")
    only_dots = raw in (b".", b"..")
    name = ""
    for byte in raw:
        c = _fold(byte)
        plain = chr(c) in "abcdefghijklmnopqrstuvwxyz0123456789._-" if c < 0x80 else False
        name += chr(c) if plain and not only_dots else "%%%02X" % c
    return name


def socket_path(service):
    """Where the service's socket is: $XDG_RUNTIME_DIR/dde, else /tmp/dde-<uid>."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    folder = runtime + "/dde" if runtime.startswith("/") else "/tmp/dde-%d" % os.geteuid()
    return folder + "/" + socket_name(service)


class Conversation:
    """One DDE conversation: connect, executes, disconnect."""

    def __init__(self, service, topic, timeout=30):
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(timeout)
        try:
            self._sock.connect(socket_path(service))
            self._send(b"C", topic.encode("cp1252"))
            if self._ack() != ACCEPTED:
                raise ConnectionRefusedError("the service refused the topic " + topic)
        except BaseException:
            self._sock.close()
            raise

    def execute(self, text):
        """Sends text (Windows-1252, a NUL appended); its acknowledgement."""
        self._send(b"X", text.encode("cp1252") + b"\0")
        return self._ack()

    def close(self):
        """Ends the conversation (Pontex uploads what it holds at this point)
        and returns the service's answer: ACCEPTED once it has taken the
        conversation (for Pontex: the receipt is written down and goes up, also
        after a restart), REFUSED when it has not (an execute was not taken;
        nothing of the receipt is sent). Raises ConnectionError when no answer
        comes (the service ended first) and socket.timeout when none comes in
        time: then send the whole receipt again."""
        try:
            self._send(b"D", b"")
            try:
                return self._ack()
            except ConnectionError as error:
                raise ConnectionError("the service did not answer the disconnect") from error
        finally:
            self._sock.close()

    def _send(self, kind, payload):
        self._sock.sendall(kind + struct.pack("<I", len(payload)) + payload)

    def _read(self, size):
        data = b""
        while len(data) < size:
            chunk = self._sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the service ended the conversation")
            data += chunk
        return data

    def _ack(self):
        kind, length = struct.unpack("<cI", self._read(5))
        if kind != b"A" or length != 2:
            raise ConnectionError("not an acknowledgement: %r, %d bytes" % (kind, length))
        return struct.unpack("<H", self._read(2))[0]


def main(arguments):
    service, topic, texts = "Orvlink95", "Orvlink95", []
    while arguments:
        argument = arguments.pop(0)
        if argument in ("--service", "--topic") and arguments:
            value = arguments.pop(0)
            service, topic = (value, topic) if argument == "--service" else (service, value)
        elif argument in ("-h", "--help"):
            print(__doc__.strip())
            return 0
        else:
            texts.append(argument)
    try:
        conversation = Conversation(service, topic)
    except OSError as error:
        print("dde_client: %s: %s" % (socket_path(service), error), file=sys.stderr)
        return 2
    accepted = True
    try:
        for text in texts or SAMPLE_RECEIPT:
            ack = conversation.execute(text)
            print("ack 0x%04x" % ack, flush=True)
            accepted = accepted and ack == ACCEPTED
    except (OSError, UnicodeEncodeError) as error:
        print("dde_client: %s" % error, file=sys.stderr)
        accepted = False
    try:
        if conversation.close() != ACCEPTED:
            print("dde_client: the service did not take the conversation", file=sys.stderr)
            accepted = False
    except socket.timeout:
        print("dde_client: the service did not answer the disconnect", file=sys.stderr)
        accepted = False
    except OSError as error:
        print("dde_client: %s" % error, file=sys.stderr)
        accepted = False
    return 0 if accepted else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
