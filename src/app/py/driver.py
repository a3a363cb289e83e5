"""Tervix's Python driver: one JSON request per line in, one JSON reply per line out.

Requests: {"id": n, "op": "exec" | "run", "code": text, "path": text, "streamFd": n}. Replies:
{"out": text, "err": text, "value": text or null, "id": n}. The protocol runs on private copies
of the standard input and output made before any user code runs; file descriptors 0 and 1 are
pointed elsewhere (1 at a per-request capture), so code that reads or writes them directly can
neither swallow a request nor forge a reply.

A request with "streamFd" (an inherited descriptor) is not captured: what the code prints goes to
that descriptor as it is written (descriptor 1 points there while the code runs), and what it
writes to sys.stderr goes to the driver's own standard error. The reply's "out" and "err" are
then empty, and its "errWritten" says whether the code wrote anything to sys.stderr.
"""

import ast
import importlib.util
import io
import json
import os
import sys
import tempfile
import traceback

_HERE = os.path.dirname(os.path.abspath(__file__))
_REQUEST_LIMIT = 64 << 20
_CAPTURE_LIMIT = 16 << 20


def _private_streams():
    request_fd = os.dup(0)
    reply_fd = os.dup(1)
    os.set_inheritable(request_fd, False)
    os.set_inheritable(reply_fd, False)
    null_in = os.open(os.devnull, os.O_RDONLY)
    null_out = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null_in, 0)
    os.dup2(null_out, 1)
    os.close(null_in)
    sys.stdin = io.TextIOWrapper(io.FileIO(0, "r", closefd=False), encoding="utf-8")
    return os.fdopen(request_fd, "rb", buffering=65536), reply_fd, null_out


def _load_client(namespace):
    try:
        spec = importlib.util.spec_from_file_location("tervix", os.path.join(_HERE, "tervix.py"))
        module = importlib.util.module_from_spec(spec)
        sys.modules["tervix"] = module
        spec.loader.exec_module(module)
        namespace["tervix"] = module
    except BaseException:
        sys.modules.pop("tervix", None)


def _run(request, namespace):
    op = request.get("op", "exec")
    code = request.get("code", "")
    path = request.get("path", "")
    if not isinstance(op, str) or not isinstance(code, str) or not isinstance(path, str):
        raise ValueError("op, code and path must be texts")
    if op == "run":
        with open(path, "r", encoding="utf-8") as handle:
            code = handle.read()
    value = None
    try:
        if op == "exec":
            module = ast.parse(code, "<console>", "exec")
            last = module.body[-1] if module.body else None
            if isinstance(last, ast.Expr):
                head = ast.Module(body=module.body[:-1], type_ignores=[])
                exec(compile(head, "<console>", "exec"), namespace)
                result = eval(compile(ast.Expression(last.value), "<console>", "eval"), namespace)
                if result is not None:
                    value = repr(result)
            else:
                exec(compile(module, "<console>", "exec"), namespace)
        else:
            exec(compile(code, path, "exec"), namespace)
    except BaseException as failure:
        # The traceback starts at the user's code, not at this driver.
        trace = None if isinstance(failure, SyntaxError) else failure.__traceback__
        traceback.print_exception(type(failure), failure, trace.tb_next if trace else None)
    return value


class _NotedWriter(io.RawIOBase):
    """A descriptor's writing end that remembers whether anything went through it."""

    def __init__(self, fd):
        super().__init__()
        self._fd = fd
        self.written = False

    def writable(self):
        return True

    def fileno(self):
        return self._fd

    def write(self, data):
        count = os.write(self._fd, data)
        if count:
            self.written = True
        return count


def _text_stream(fd):
    raw = _NotedWriter(fd)
    buffered = io.BufferedWriter(raw, buffer_size=65536)
    text = io.TextIOWrapper(buffered, encoding="utf-8", errors="backslashreplace",
                            line_buffering=True, write_through=True)
    return text, raw


def _streamed_run(request, namespace, stream_fd, null_out):
    """Runs the request with its output going out as it is written; answers the reply."""
    real_stdout, real_stderr = sys.stdout, sys.stderr
    os.dup2(stream_fd, 1)
    out_text, _ = _text_stream(1)
    err_text, err_raw = _text_stream(2)
    sys.stdout, sys.stderr = out_text, err_text
    try:
        value = _run(request, namespace)
        for stream in (out_text, err_text):
            try:
                stream.flush()
            except (OSError, ValueError) as failure:
                print("%s" % failure, file=real_stderr)
                err_raw.written = True
    finally:
        sys.stdout, sys.stderr = real_stdout, real_stderr
        os.dup2(null_out, 1)
    return {"out": "", "err": "", "value": value, "id": request.get("id"),
            "errWritten": err_raw.written}


def _captured(capture):
    capture.seek(0)
    return capture.read(_CAPTURE_LIMIT).decode("utf-8", "replace")


def _answer(reply_fd, reply):
    data = (json.dumps(reply, ensure_ascii=False) + "\n").encode("utf-8", "replace")
    while data:
        written = os.write(reply_fd, data)
        data = data[written:]


def main():
    requests, reply_fd, null_out = _private_streams()
    real_stdout, real_stderr = sys.stdout, sys.stderr
    namespace = {"__name__": "__console__", "__builtins__": __builtins__}
    _load_client(namespace)
    while True:
        line = requests.readline(_REQUEST_LIMIT + 1)
        if not line:
            break
        request_id = None
        if len(line) > _REQUEST_LIMIT:
            while line and not line.endswith(b"\n"):
                line = requests.readline(_REQUEST_LIMIT)
            _answer(reply_fd, {"out": "", "err": "driver error: request too long\n",
                               "value": None, "id": None})
            continue
        text = line.decode("utf-8", "replace").strip()
        if not text:
            continue
        out_buffer, err_buffer = io.StringIO(), io.StringIO()
        capture = tempfile.TemporaryFile(dir=_HERE)
        try:
            request = json.loads(text)
            if not isinstance(request, dict):
                raise ValueError("a request is a JSON object")
            request_id = request.get("id")
            stream_fd = request.get("streamFd")
            if stream_fd is not None:
                if not isinstance(stream_fd, int) or isinstance(stream_fd, bool) or stream_fd < 3:
                    raise ValueError("streamFd must be a descriptor above 2")
                _answer(reply_fd, _streamed_run(request, namespace, stream_fd, null_out))
                continue
            os.dup2(capture.fileno(), 1)
            sys.stdout, sys.stderr = out_buffer, err_buffer
            try:
                value = _run(request, namespace)
            finally:
                sys.stdout, sys.stderr = real_stdout, real_stderr
                os.dup2(null_out, 1)
            reply = {"out": out_buffer.getvalue() + _captured(capture),
                     "err": err_buffer.getvalue(), "value": value, "id": request_id}
        except BaseException as failure:
            sys.stdout, sys.stderr = real_stdout, real_stderr
            os.dup2(null_out, 1)
            reply = {"out": "", "err": "driver error: %s\n" % failure, "value": None,
                     "id": request_id}
        finally:
            capture.close()
        _answer(reply_fd, reply)


if __name__ == "__main__":
    main()
