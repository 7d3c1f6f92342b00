#pragma once

// A relay client in Python's ftplib (a real FTP client, as the tests want
// one), written to a file and run as a child process while the test's loop
// serves the server:
//
//   python3 relay_client.py PORT MODE ARGS...
//
// Modes (each prints one line per reply or result):
//   login USER PASS...         per pair a session: its banner, then the
//                              replies to USER and PASS
//   commands LINE...           after an anonymous login, the reply to each
//                              line as sent (an empty one included)
//   overlong                   the reply to a 3000-byte line, then the
//                              length of the reply to its rest
//   listings [LINE...]         the data of LIST and of NLST (Python repr),
//                              or of each listing command line given (its
//                              reply when it fails)
//   upload passive|active FILE...   one STOR each, in one session
//   parallel N                 N sessions at once, each storing three lines
//                              "F<i>,1" to "F<i>,3"; the count of 226s
//   drop-data                  a STOR whose data connection is reset after
//                              a few lines; the final reply
//   drop-control               a STOR whose control connection is closed
//                              while its data connection is open
//   end-at-data-end            a STOR whose client closes its control
//                              connection right after its data connection,
//                              without waiting for the reply
//   killed                     a STOR whose client, once a line has come
//                              on its standard input, sends its data and is
//                              killed (SIGKILL) in the middle of a line
//   dead-port                  a STOR whose active data connection finds
//                              no one listening; the replies to PORT and STOR

#include "tests/support/FtpTestServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline const char* const kRelayClientScript = R"PY(
import ftplib, io, os, signal, socket, struct, sys, threading

port = int(sys.argv[1])
mode = sys.argv[2]
args = sys.argv[3:]

def connect():
    f = ftplib.FTP()
    f.connect('127.0.0.1', port, timeout=20)
    return f

def reply(f, line):
    try:
        return f.sendcmd(line)
    except ftplib.all_errors as e:
        return str(e)

def store(f, data, cmd='STOR scontr.txt'):
    try:
        return f.storbinary(cmd, io.BytesIO(data))
    except ftplib.all_errors as e:
        return str(e)

if mode == 'login':
    for user, password in zip(args[0::2], args[1::2]):
        f = connect()
        print(f.getwelcome())
        print(reply(f, 'USER ' + user))
        print(reply(f, 'PASS ' + password))
        f.close()
elif mode == 'commands':
    f = connect()
    f.login('anonymous', 'x')
    for line in args:
        if line.startswith('stor'):
            print(store(f, b'CASH\r\n', line))
        else:
            print(reply(f, line))
    f.close()
elif mode == 'overlong':
    s = socket.create_connection(('127.0.0.1', port), timeout=20)
    r = s.makefile('rb')
    r.readline()
    s.sendall(b'A' * 3000 + b'\r\n')
    print(r.readline().decode('latin-1').rstrip('\r\n'))
    print(len(r.readline().decode('latin-1').rstrip('\r\n')))
    s.close()
elif mode == 'listings':
    f = connect()
    f.login('anonymous', 'x')
    for cmd in args or ('LIST', 'NLST'):
        data = []
        try:
            f.retrbinary(cmd, data.append)
            print(repr(b''.join(data)))
        except ftplib.all_errors as e:
            print(str(e))
    f.quit()
elif mode == 'upload':
    f = connect()
    f.login('anonymous', 'x')
    f.set_pasv(args[0] == 'passive')
    for name in args[1:]:
        with open(name, 'rb') as data:
            print(store(f, data.read()))
    f.quit()
elif mode == 'parallel':
    n = int(args[0])
    results = [None] * n
    def one(i):
        try:
            f = connect()
            f.login('anonymous', 'x')
            results[i] = store(f, ('F%d,1\r\nF%d,2\r\nF%d,3\r\n' % (i, i, i)).encode())
            f.quit()
        except ftplib.all_errors as e:
            results[i] = str(e)
    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(results.count('226 File received ok'))
elif mode == 'dead-port':
    f = connect()
    f.login('anonymous', 'x')
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    dead = s.getsockname()[1]
    s.close()
    print(reply(f, 'PORT 127,0,0,1,%d,%d' % (dead // 256, dead % 256)))
    f.putcmd('STOR scontr.txt')
    for _ in range(2):
        try:
            print(f.getresp())
        except ftplib.all_errors as e:
            print(str(e))
    f.quit()
elif mode in ('end-at-data-end', 'killed', 'drop-data', 'drop-control'):
    f = connect()
    f.login('anonymous', 'x')
    host, dport = f.makepasv()
    d = socket.create_connection((host, dport), timeout=20)
    f.putcmd('STOR scontr.txt')
    print(f.getresp(), flush=True)
    if mode == 'killed':
        sys.stdin.readline()
        d.sendall(b'PLU,PARZIALE,1,1,1\r\n' * 1000 + b'PLU,PAR')
        os.kill(os.getpid(), signal.SIGKILL)
    d.sendall(b'PLU,PARZIALE,1,1,1\r\n' * 50)
    if mode == 'end-at-data-end':
        d.close()
        f.close()
        print('closed')
    elif mode == 'drop-data':
        d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        d.close()
        try:
            print(f.getresp())
        except ftplib.all_errors as e:
            print(str(e))
        f.close()
    else:
        f.sock.shutdown(socket.SHUT_RDWR)
        f.close()
        # The server ends the data connection with the session.
        d.settimeout(20)
        try:
            while d.recv(4096):
                pass
        except OSError:
            pass
        d.close()
        print('closed')
)PY";

// The Python of the system's packages where there is one: it starts in a
// tenth of a second, where a Python of the user's may take far longer.
inline std::string Python3()
{
    return std::ifstream("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
}

// Writes the script into folder; its path.
inline std::string WriteRelayClient(const std::string& folder)
{
    const std::string path = folder + "/relay_client.py";
    std::ofstream(path, std::ios::binary) << kRelayClientScript;
    return path;
}

// Runs the client at script against the server on port while the test's
// loop serves it; its printed lines. A client that fails is a test failure.
inline std::vector<std::string> RunRelayClient(const std::string& script, int port,
                                               const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{script, std::to_string(port)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string output;
    EXPECT_EQ(RunProgram(Python3(), all, &output, 60000), 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
