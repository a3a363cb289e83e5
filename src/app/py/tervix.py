"""Scripting client of Tervix.

Every function is one call of the running program's local automation API (HTTP on 127.0.0.1,
the access token in the "X-Tervix-Token" header). Inside the program's console and in batch
mode (tervix -x) the connection comes from the environment; any other Python process on this
computer finds the running program through ~/.tervix/api.json.
"""

import base64
import contextlib
import http.client
import json
import math
import os
import time
import urllib.error
import urllib.request

__all__ = [
    "TervixError", "connect", "disconnect_bridge", "rpc", "ping", "state", "registry", "graph",
    "nodes", "command", "set_param", "connect_nodes", "disconnect", "rename", "enable", "outside",
    "images", "rate", "flag", "open_image", "save", "render", "begin_gesture", "end_gesture",
    "one_undo", "takes", "new_take", "switch_take", "rename_take", "delete_take", "export_images",
    "stack_create", "stack_info", "stack_configure", "stack_bake", "pano_create", "pano_info",
    "pano_configure", "prefs", "set_prefs", "hotkeys_export", "hotkeys_import", "open_folder",
    "set_mode", "collections",
]

_ERROR_BODY_LIMIT = 16384
_connection = None  # (url, token)
# The program serves 16 connections at a time and queues 16 calls; a call beyond that is turned
# away unread (its connection closed, or one of the two busy answers below). Such a call waits its turn,
# trying again after a pause that grows to half a second, until its time limit has passed.
# The two busy answers: a request the dispatcher's queue had no room for, and a connection the
# program turned away unread under a flood.
_BUSY_TEXTS = ("API dispatcher is busy", "the API is busy; try again in a moment")
_BUSY_FIRST_PAUSE = 0.02
_BUSY_LONGEST_PAUSE = 0.5
BUSY_ERROR = ("busy, try again: the program takes 16 calls at a time and this one found no room "
              "before its time limit")


class TervixError(RuntimeError):
    """A refusal of the program, or a failure to reach it."""


def _discovery_path():
    home = os.environ.get("USERPROFILE") or os.path.expanduser("~")
    return os.path.join(home, ".tervix", "api.json")


def connect(port=None, token=None):
    """Chooses the program to talk to and returns this module."""
    global _connection
    if port is not None and token is not None:
        _connection = ("http://127.0.0.1:%d/rpc" % int(port), str(token))
        return _module()
    env_port = os.environ.get("TERVIX_API_PORT", "")
    env_token = os.environ.get("TERVIX_API_TOKEN", "")
    if env_port and env_token:
        _connection = ("http://127.0.0.1:%d/rpc" % int(env_port), env_token)
        return _module()
    try:
        with open(_discovery_path(), "r", encoding="utf-8") as handle:
            text = handle.read(65536)
    except OSError:
        raise TervixError("No running bridge found. Start Tervix and enable "
                          "Preferences > Scripting > Python.") from None
    found = json.loads(text)
    _connection = ("http://127.0.0.1:%d/rpc" % int(found["port"]), str(found["token"]))
    return _module()


def _module():
    import sys
    return sys.modules[__name__]


def disconnect_bridge():
    """Forgets the connection; the next call connects again."""
    global _connection
    _connection = None


class _TurnedAway(Exception):
    """The program had no room for the call and did not read it."""


def _turned_away(failure):
    reason = getattr(failure, "reason", failure)
    return isinstance(reason, (http.client.RemoteDisconnected, ConnectionResetError,
                               BrokenPipeError))


def _post(url, token, body, timeout):
    request = urllib.request.Request(url, data=body, method="POST", headers={
        "Content-Type": "application/json", "X-Tervix-Token": token})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read().decode("utf-8"))
    except urllib.error.HTTPError as refusal:
        text = None
        try:
            envelope = json.loads(refusal.read(_ERROR_BODY_LIMIT).decode("utf-8"))
            if isinstance(envelope, dict) and isinstance(envelope.get("error"), str):
                text = envelope["error"]
        except Exception:
            text = None
        if refusal.code == 503 and text in _BUSY_TEXTS:
            raise _TurnedAway() from None
        raise TervixError(text or "bridge refused request: HTTP %d" % refusal.code) from None
    except (urllib.error.URLError, OSError, ValueError) as failure:
        if _turned_away(failure):
            raise _TurnedAway() from None
        reason = getattr(failure, "reason", failure)
        raise TervixError("bridge unreachable: %s" % reason) from None


def rpc(method, _timeout=30, **params):
    """One API call: the method's data, or TervixError with the program's text. A call the
    program has no room for waits its turn within the time limit, then raises BUSY_ERROR."""
    if _connection is None:
        connect()
    url, token = _connection
    body = json.dumps({"method": method, "params": params}).encode("utf-8")
    deadline = time.monotonic() + _timeout
    pause = _BUSY_FIRST_PAUSE
    while True:
        try:
            reply = _post(url, token, body, _timeout)
            break
        except _TurnedAway:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TervixError(BUSY_ERROR) from None
            time.sleep(min(pause, left))
            pause = min(pause * 2, _BUSY_LONGEST_PAUSE)
    if not isinstance(reply, dict) or reply.get("ok") is not True:
        error = reply.get("error") if isinstance(reply, dict) else None
        raise TervixError(error if error else "unknown error")
    return reply.get("data")


def _ids(value):
    if isinstance(value, str):
        return [value]
    return list(value)


def _given(**fields):
    return {key: value for key, value in fields.items() if value is not None}


def ping():
    return rpc("app.ping")


def state():
    return rpc("app.state")


def registry():
    return rpc("registry.nodes")["nodes"]


def graph():
    return rpc("graph.get")


def nodes():
    return rpc("graph.get")["nodes"]


def command(type, **fields):
    cmd = {"type": type}
    cmd.update(fields)
    return rpc("graph.command", command=cmd)


def set_param(node, param, value):
    return command("set_param", id=node, param=param, value=value)


def connect_nodes(source, target, port="in", kind="image"):
    return command("connect", wire={"from": source, "to": target, "toPort": port, "kind": kind})


def disconnect(target, port="in"):
    return command("disconnect", to=target, toPort=port)


def rename(node, name):
    return command("rename_node", id=node, name=name)


def enable(node, enabled=True):
    return command("set_enabled", id=node, enabled=enabled)


def outside(node):
    return command("node_outside", id=node)


def images(keyword=None, collection=None):
    """The photographs; in batch mode only those with the keyword, or in the collection (its id),
    when given."""
    return rpc("catalog.images", **_given(keyword=keyword, collection=collection))


def rate(image_ids, stars):
    return command("set_rating", ids=_ids(image_ids), stars=stars)


def flag(image_ids, flag):
    return command("set_flag", ids=_ids(image_ids), flag=flag)


def open_image(image_id):
    return command("select_image", id=image_id)


def save():
    return rpc("graph.save")


def render(path=None, node="output", quality=92):
    data = rpc("render.preview", node=node, quality=quality)
    picture = base64.b64decode(data["base64"])
    if path is None:
        return picture
    with open(path, "wb") as handle:
        handle.write(picture)
    return (data["width"], data["height"])


def begin_gesture(key):
    return command("begin_gesture", key=key)


def end_gesture():
    return command("end_gesture")


@contextlib.contextmanager
def one_undo(key):
    """Everything inside the block is one step of undo."""
    begin_gesture(key)
    try:
        yield
    finally:
        end_gesture()


def takes():
    return rpc("takes.list")


def new_take(name=None, note=None):
    return command("new_take", **_given(name=name, note=note))


def switch_take(take_id):
    return command("switch_take", takeId=take_id)


def rename_take(take_id, name, note=None):
    return command("update_take", takeId=take_id, name=name, **_given(note=note))


def delete_take(take_id):
    return command("delete_take", takeId=take_id)


def export_images(dest, ids=None, format="jpeg", quality=92, max_edge=None, template="{name}",
                  keep_metadata=True, matte=False, dpi=None):
    params = {"dir": dest, "format": format, "quality": quality, "maxEdge": max_edge,
              "template": template, "keepMetadata": keep_metadata, "matte": matte}
    if dpi is not None and math.isfinite(dpi):
        params["dpi"] = dpi
    if ids is not None:
        params["ids"] = _ids(ids)
    return rpc("export.run", _timeout=3600, **params)


def stack_create(ids, mode):
    return rpc("stack.create", _timeout=600, ids=list(ids), mode=mode)


def stack_info(image_id):
    return rpc("stack.info", id=image_id)


def stack_configure(image_id, mode=None, align=None, members=None):
    fields = _given(mode=mode, align=align)
    if members is not None:
        fields["members"] = list(members)
    return rpc("stack.configure", _timeout=600, id=image_id, **fields)


def stack_bake(image_id, format="dng", quality=92):
    return rpc("stack.bake", _timeout=600, id=image_id, format=format, quality=quality)


def pano_create(ids):
    return rpc("pano.create", _timeout=600, ids=list(ids))


def pano_info(image_id):
    return rpc("pano.info", id=image_id)


def pano_configure(image_id, surface=None, gain_compensation=None, straighten=None, bands=None,
                   members=None, lens_correction=None, auto_crop=None):
    fields = _given(surface=surface, gainCompensation=gain_compensation, straighten=straighten,
                    bands=bands, lensCorrection=lens_correction, autoCrop=auto_crop)
    if members is not None:
        fields["members"] = list(members)
    return rpc("pano.configure", _timeout=600, id=image_id, **fields)


def prefs():
    return rpc("prefs.get")


def set_prefs(**fields):
    return command("set_prefs", prefs=fields)


def hotkeys_export():
    return rpc("hotkeys.export")["json"]


def hotkeys_import(text):
    return rpc("hotkeys.import", json=text)


def open_folder(path):
    return rpc("app.open_folder", _timeout=120, path=path)


def set_mode(mode):
    return command("set_mode", mode=mode)


def collections():
    return rpc("catalog.collections")
