"""A throw-away certificate authority for the fake servers.

The program keeps its real service URLs; tests send its connections to 127.0.0.1 through
VELLICOR_CONNECT_TO and make it trust this CA through CURL_CA_BUNDLE. The server
certificate names every host the fakes impersonate.
"""
import fcntl
import os
import subprocess

# Hosts the fakes answer for. A wildcard covers one label only, so deeper names are listed.
HOSTS = [
    "localhost", "127.0.0.1",
    "twitch.tv", "*.twitch.tv", "*.ttvnw.net", "*.hls.ttvnw.net", "*.playlist.ttvnw.net",
    "*.jtvnw.net", "*.live-video.net", "*.playlist.live-video.net",
    "kick.com", "*.kick.com", "*.pusher.com", "ws-us2.pusher.com", "*.kick.cdn", "files.kick.com",
    "youtube.com", "*.youtube.com", "*.googlevideo.com", "*.ytimg.com", "*.ggpht.com",
    "*.test", "origin.test",
]


def ensure(directory):
    """Creates (once) ca.pem, server.pem and server.key in directory; returns their paths."""
    os.makedirs(directory, exist_ok=True)
    ca_key = os.path.join(directory, "ca.key")
    ca = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    cert = os.path.join(directory, "server.pem")
    # Tests start many fakes at once on a fresh folder: one makes the files while the others
    # wait, or a server could pair one process's key with another's certificate.
    with open(os.path.join(directory, "ca.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not all(os.path.exists(p) for p in (ca, key, cert)):
            _make(ca_key, ca, key, cert)
    return ca, cert, key


def _make(ca_key, ca, key, cert):
    tmp = cert + ".%d" % os.getpid()
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj", "/CN=Vellicor Test CA",
        "-keyout", ca_key, "-out", ca, "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = tmp + ".csr"
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=vellicor-test-server", "-keyout", key, "-out", csr)
    ext = tmp + ".ext"
    sans = ",".join(("IP:" if h[0].isdigit() else "DNS:") + h for h in HOSTS)
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % sans)
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "3650",
        "-extfile", ext, "-out", tmp)
    os.rename(tmp, cert)
    os.remove(csr)
    os.remove(ext)
