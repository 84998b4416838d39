"""An HTTP/2 server over TLS that breaks the protocol's rules in one chosen way.

Run with Debian's python3 (it needs python3-h2):
  /usr/bin/python3 h2_server.py MODE PORT CERT KEY
It serves 127.0.0.1:PORT until it is killed. Every request gets a small HTML
page, except as the mode says:
  goaway      each connection answers its first request; on the next one the
              server sends GOAWAY naming the first stream as the last it
              processed, and closes the connection
  big-header  each answer's header block holds 1 MB, in fields of 1000 bytes
  push        a PUSH_PROMISE goes out on each request's stream before its
              answer, although the client's SETTINGS disabled push
  close       each connection is closed (with TLS close_notify) once its
              first request has arrived, with no GOAWAY and no answer
  h1-close    the same over HTTP/1.1: the server offers only http/1.1 and
              closes once a request head has arrived
  cut-reset   each answer's body stops half way, its stream reset
  cut-close   each answer's body stops half way, and the connection closes
  cut-reset-once, cut-close-once
              the same for the first request the server gets; later ones
              are answered whole
"""

import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events
import hyperframe.frame


cuts_lock = threading.Lock()
cuts_made = 0


def cut_now(mode):
    """Whether this answer is cut, counting it when it is."""
    global cuts_made
    if not mode.startswith('cut-'):
        return False
    with cuts_lock:
        if mode.endswith('-once') and cuts_made >= 1:
            return False
        cuts_made += 1
        return True


def await_ping_ack(sock, conn):
    while True:
        data = sock.recv(65536)
        if not data:
            return False
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.PingAckReceived):
                return True


def page(path):
    return ('<html><body><a href="%s">here</a></body></html>' % path).encode()


def close(sock):
    """Ends the connection with TLS close_notify, and without a TCP reset."""
    sock.unwrap().close()


def serve_h1(sock):
    head = b''
    while b'\r\n\r\n' not in head:
        data = sock.recv(65536)
        if not data:
            return
        head += data
    close(sock)


def serve(sock, mode):
    config = h2.config.H2Configuration(client_side=False, validate_outbound_headers=False)
    conn = h2.connection.H2Connection(config=config)
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    answered = 0
    while True:
        data = sock.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if not isinstance(event, h2.events.RequestReceived):
                continue
            stream = event.stream_id
            headers = dict((k.decode() if isinstance(k, bytes) else k,
                            v.decode() if isinstance(v, bytes) else v)
                           for k, v in event.headers)
            path = headers.get(':path', '/')
            if mode == 'close':
                sock.sendall(conn.data_to_send())
                close(sock)
                return
            if mode == 'push':
                # h2 refuses to send it once the client has disabled push.
                promise = hyperframe.frame.PushPromiseFrame(stream)
                promise.promised_stream_id = 2 * (answered + 1)
                promise.data = conn.encoder.encode(
                    [(':method', 'GET'), (':scheme', 'https'),
                     (':authority', headers.get(':authority', '')), (':path', '/pushed')])
                promise.flags.add('END_HEADERS')
                sock.sendall(conn.data_to_send() + promise.serialize())
            if mode == 'goaway' and answered >= 1:
                conn.close_connection(error_code=h2.errors.ErrorCodes.NO_ERROR,
                                      last_stream_id=stream - 2)
                sock.sendall(conn.data_to_send())
                return
            body = page(path)
            fields = [(':status', '200'), ('content-type', 'text/html'),
                      ('content-length', str(len(body)))]
            if mode == 'big-header':
                fields += [('x-field-%d' % i, 'a' * 1000) for i in range(1024)]
            conn.send_headers(stream, fields)
            if cut_now(mode):
                conn.send_data(stream, body[:len(body) // 2], end_stream=False)
                # The client has read the half once it acknowledges a ping
                # sent after it: the cut then comes mid-body, as it reads.
                conn.ping(b'cut-here')
                sock.sendall(conn.data_to_send())
                if not await_ping_ack(sock, conn):
                    return
                if mode.startswith('cut-reset'):
                    conn.reset_stream(stream, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
                    sock.sendall(conn.data_to_send())
                    answered += 1
                    continue
                sock.sendall(conn.data_to_send())
                close(sock)
                return
            conn.send_data(stream, body, end_stream=True)
            answered += 1
        sock.sendall(conn.data_to_send())


def main():
    mode, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(['http/1.1'] if mode == 'h1-close' else ['h2'])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(64)

    def run(raw):
        try:
            with context.wrap_socket(raw, server_side=True) as tls:
                if mode == 'h1-close':
                    serve_h1(tls)
                else:
                    serve(tls, mode)
        except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
            pass

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=run, args=(raw,), daemon=True).start()


if __name__ == '__main__':
    main()
