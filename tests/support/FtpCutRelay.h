#pragma once

// An FTP relay in Python that stands between a client using active mode and
// a server, and cuts the data connection of the first upload mid-way: it
// passes the control lines both ways, puts its own data address into each
// PORT command, and pumps each data connection between the server and the
// client. Of the first data connection it passes CUT bytes and then resets
// both sides (SO_LINGER 0); later ones pass whole.
//
//   python3 ftp_cut_relay.py PORTFILE SERVERPORT CUT
//
// It writes its listening port into PORTFILE and prints "cut N" when it has
// cut a connection after N bytes.

#include <fstream>
#include <string>

inline const char* const kFtpCutRelayScript = R"PY(
import os, socket, struct, sys, threading

portfile, server_port, cut = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
lock = threading.Lock()
state = {'first': True}

# A reset: with linger 0 the close sends RST. Another thread may be blocked
# in recv on the socket, which keeps it open past close(); SHUT_RD wakes it
# without sending anything.
def reset(s):
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        s.shutdown(socket.SHUT_RD)
        s.close()
    except OSError:
        pass

def pump(src, dst, limit):
    sent = 0
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if limit is not None and sent + len(data) >= limit:
                dst.sendall(data[:limit - sent])
                sent = limit
                print('cut %d' % sent, flush=True)
                reset(src)
                reset(dst)
                return
            dst.sendall(data)
            sent += len(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass

def data_link(listener, client_addr):
    try:
        listener.settimeout(30)
        from_server, _ = listener.accept()
        listener.close()
        to_client = socket.create_connection(client_addr, timeout=30)
    except OSError:
        return
    with lock:
        limit = cut if state['first'] else None
        state['first'] = False
    up = threading.Thread(target=pump, args=(to_client, from_server, limit))
    up.start()
    pump(from_server, to_client, None)
    up.join()
    for s in (from_server, to_client):
        try:
            s.close()
        except OSError:
            pass

def session(client):
    server = socket.create_connection(('127.0.0.1', server_port), timeout=30)
    threading.Thread(target=pump, args=(server, client, None), daemon=True).start()
    reader = client.makefile('rb')
    try:
        for line in reader:
            if line[:5].upper() == b'PORT ':
                n = [int(x) for x in line[5:].strip().split(b',')]
                client_addr = ('.'.join(map(str, n[:4])), n[4] * 256 + n[5])
                listener = socket.socket()
                listener.bind(('127.0.0.1', 0))
                listener.listen(1)
                p = listener.getsockname()[1]
                threading.Thread(target=data_link, args=(listener, client_addr),
                                 daemon=True).start()
                line = b'PORT 127,0,0,1,%d,%d\r\n' % (p // 256, p % 256)
            server.sendall(line)
    except OSError:
        pass
    try:
        server.shutdown(socket.SHUT_WR)
    except OSError:
        pass

main = socket.socket()
main.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
main.bind(('127.0.0.1', 0))
main.listen(8)
with open(portfile + '.new', 'w') as f:
    f.write(str(main.getsockname()[1]))
os.rename(portfile + '.new', portfile)
while True:
    c, _ = main.accept()
    threading.Thread(target=session, args=(c,), daemon=True).start()
)PY";

// Writes the script into folder; its path.
inline std::string WriteFtpCutRelay(const std::string& folder)
{
    const std::string path = folder + "/ftp_cut_relay.py";
    std::ofstream(path, std::ios::binary) << kFtpCutRelayScript;
    return path;
}
