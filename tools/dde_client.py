#!/usr/bin/env python3
"""A DDE client for Tarvolo and Pontex on Linux, in the standard library only.

usage: dde_client.py [--service NAME] [--topic NAME] [--keep-going] [--] [EXECUTE ...]

Opens one conversation with the DDE service NAME (default Orvlink95, which
is Tarvolo's; the topic may be any) and sends each EXECUTE as one execute,
printing each acknowledgement as it comes: "ack 0x8000" taken, "ack 0x4000"
busy (not taken now: send it again later), "ack 0x0000" not taken. At the
first execute that is not taken it stops (unless --keep-going): the
EXECUTEs after it are not sent, so no later part of a receipt goes without
it. Then it disconnects
and waits for the disconnect's answer, which says whether the service took
the conversation (Pontex: the receipt). Without an EXECUTE it sends a sample
receipt in two executes. The texts go in Windows-1252, which DDE texts are
in; one holding a character that Windows-1252 lacks is refused and nothing
is sent.

options:
  --service NAME  the service (default Orvlink95)
  --topic NAME    the topic (default Orvlink95)
  --keep-going    send every EXECUTE, also after one that was not taken (to
                  see what the service answers each; the exit status is that
                  of the first one not taken)
  -h, --help      this text
  --              ends the options: every later argument is an EXECUTE,
                  also one that begins with '-'

exit status:
  0  every execute taken, and the disconnect taken
  1  not taken: an execute answered 0x0000 (or another code), the disconnect
     not taken or not answered, or the service ended the conversation
  2  nothing sent: the service cannot be reached, or a mistake in the
     arguments (an unknown option, an option without its value, a character
     outside Windows-1252)
  3  busy: an execute answered 0x4000 and not taken; nothing after it was
     sent: send it and the ones after it again later

The module's Conversation class and socket_path() are what an application
needs; copy them.
"""

import argparse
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


# The exit statuses, the same as dde-execute's.
EXIT_TAKEN, EXIT_NOT_TAKEN, EXIT_NOTHING_SENT, EXIT_BUSY = 0, 1, 2, 3


class _Arguments(argparse.ArgumentParser):
    """The command line; a mistake is said as dde-execute says it."""

    def error(self, message):
        print("dde_client: %s\nusage: %s\ntry 'dde_client.py --help'"
              % (message, USAGE), file=sys.stderr)
        sys.exit(EXIT_NOTHING_SENT)


USAGE = "dde_client.py [--service NAME] [--topic NAME] [--keep-going] [--] [EXECUTE ...]"


def _windows_1252_problem(text):
    """What keeps text from Windows-1252, or None. A byte that was no
    character in the locale's encoding reaches Python as a lone surrogate."""
    for position, character in enumerate(text, 1):
        try:
            character.encode("cp1252")
        except UnicodeEncodeError:
            if 0xDC80 <= ord(character) <= 0xDCFF:
                return ("byte 0x%02X at position %d is no character in the locale's encoding"
                        % (ord(character) - 0xDC00, position))
            return "%s (U+%04X) is not in Windows-1252" % (character, ord(character))
    return None


def main(arguments):
    parser = _Arguments(prog="dde_client.py", usage=USAGE, add_help=False)
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--service", default="Orvlink95")
    parser.add_argument("--topic", default="Orvlink95")
    parser.add_argument("--keep-going", action="store_true")
    parser.add_argument("texts", nargs="*")
    # Everything after "--" is an execute; the options may stand between the
    # executes before it.
    after = []
    if "--" in arguments:
        at = arguments.index("--")
        arguments, after = arguments[:at], arguments[at + 1:]
    options = parser.parse_intermixed_args(arguments)
    options.texts += after
    if options.help:
        print(__doc__.strip())
        return EXIT_TAKEN
    texts = options.texts or SAMPLE_RECEIPT
    for text in [options.service, options.topic] + texts:
        problem = _windows_1252_problem(text)
        if problem:
            print("dde_client: \"%s\": %s; nothing was sent"
                  % (text.encode("utf-8", "surrogateescape").decode("utf-8", "replace"), problem),
                  file=sys.stderr)
            return EXIT_NOTHING_SENT
    try:
        conversation = Conversation(options.service, options.topic)
    except OSError as error:
        print("dde_client: %s: %s" % (socket_path(options.service), error), file=sys.stderr)
        return EXIT_NOTHING_SENT
    status = EXIT_TAKEN
    try:
        for number, text in enumerate(texts, 1):
            ack = conversation.execute(text)
            print("ack 0x%04x" % ack, flush=True)
            if ack == ACCEPTED:
                continue
            what = "busy, not taken: send it again later" if ack == BUSY else "not taken"
            if status == EXIT_TAKEN:
                status = EXIT_BUSY if ack == BUSY else EXIT_NOT_TAKEN
            if options.keep_going:
                print("dde_client: execute %d of %d %s" % (number, len(texts), what),
                      file=sys.stderr)
                continue
            print("dde_client: execute %d of %d %s; %d after it not sent"
                  % (number, len(texts), what, len(texts) - number), file=sys.stderr)
            break
    except OSError as error:
        print("dde_client: %s" % error, file=sys.stderr)
        status = EXIT_NOT_TAKEN
    # The disconnect's answer is the service's word on the conversation as a
    # whole: one it did not take, or did not answer, is not taken.
    try:
        if conversation.close() != ACCEPTED:
            if status != EXIT_NOT_TAKEN:
                print("dde_client: the service did not take the conversation", file=sys.stderr)
            status = EXIT_NOT_TAKEN
    except socket.timeout:
        print("dde_client: the service did not answer the disconnect", file=sys.stderr)
        status = EXIT_NOT_TAKEN
    except OSError as error:
        print("dde_client: %s" % error, file=sys.stderr)
        status = EXIT_NOT_TAKEN
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
