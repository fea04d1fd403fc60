"""A bare HTTPS host for tests that need an answer no real server gives (none, or a trickle): it takes each
connection on a thread of its own, reads the request head and hands the connection and the requested path
to answer(), which subclasses write.

    class Host(TlsHost):
        def answer(self, tls, path): ...
    host = Host(cert, key, port=0); host.port; host.close()
"""
import socket
import ssl
import threading


class TlsHost:
    def __init__(self, cert, key, port=0):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def answer(self, tls, path):
        """Answers the request for `path` on the TLS connection; OSError or SSLError: the client hung up."""
        raise NotImplementedError

    def hung_up(self):
        """The handshake failed, or the client hung up during the answer."""

    def serve(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.take, args=(sock,), daemon=True).start()

    def take(self, sock):
        try:
            sock.settimeout(30)
            with self.context.wrap_socket(sock, server_side=True) as tls:
                path = self.read_path(tls)
                if path is not None:
                    self.answer(tls, path)
        except (OSError, ssl.SSLError):
            self.hung_up()
        finally:
            sock.close()

    @staticmethod
    def read_path(tls):
        """The path of the request line once the whole head is in; None when the client left before."""
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = tls.recv(4096)
            if not chunk:
                return None
            head += chunk
        parts = head.split(b"\r\n", 1)[0].split(b" ")
        return parts[1].decode(errors="replace") if len(parts) > 1 else ""

    def close(self):
        # A thread blocked in accept() holds the socket open until it is shut down.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(10)
