"""nginx as the benchmarks' plain static server: one configuration shape, its files in a folder
of its own, started only once every port it listens on answers."""
import socket
import subprocess
import time
from pathlib import Path


def start(folder: Path, ports, server: str, http: str = "access_log off;") -> subprocess.Popen:
    """Starts nginx with `server` (the lines of its one server block) and `http` (lines for the
    http block, the access log by default off); returns once each of `ports` takes connections."""
    folder.mkdir(exist_ok=True)
    (folder / "nginx.conf").write_text(f"""
worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 256; }}
http {{
    {http}
    sendfile on;
    keepalive_requests 100000;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    server {{
        {server}
    }}
}}
""")
    process = subprocess.Popen(["nginx", "-c", str(folder / "nginx.conf"), "-p", str(folder)])
    wait_for_ports(process, ports, f"nginx (see {folder}/error.log)")
    return process


def wait_for_ports(process: subprocess.Popen, ports, name: str):
    """Returns once each of `ports` on loopback takes connections; a server that ends or takes
    more than ten seconds is killed and raised about."""
    deadline = time.monotonic() + 10
    for port in ports:
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if process.poll() is not None or time.monotonic() > deadline:
                    process.kill()
                    raise RuntimeError(f"{name} did not start on port {port}")
                time.sleep(0.05)
