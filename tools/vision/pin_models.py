#!/usr/bin/python3
"""Fills the SHA-256 pins and byte sizes of the model catalogue (manual, needs the network).

  pin_models.py ADDRESSES.json [--catalog data/vision/models.json] [--only ID,...]

ADDRESSES.json maps a model id to its download addresses:
  {"lama": {"urls": ["https://...", "https://..."],
            "extra": {"file.onnx_data": ["https://...", "https://..."]}}}
For every listed model, the first address that answers is downloaded (streamed, hashed in 64 KiB
blocks) and the record's urls, archive_sha256 and archive_bytes are set; a "file" model's first
file takes the archive's pin, a "zip" model's files take the pins of their entries in the
archive; each extra download gets its urls, pin and size, and the file of the same name its pin.
The catalogue is rewritten in place (two-space indentation). Nothing is written when a download
fails. Check the result with the tests before committing it.
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile
import urllib.request
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BLOCK = 64 * 1024


def fetch(urls, target):
    """Downloads the first address that answers into target; (url, sha256, bytes)."""
    last = "no address"
    for url in urls:
        try:
            with urllib.request.urlopen(url) as response, open(target, "wb") as out:
                digest = hashlib.sha256()
                size = 0
                while True:
                    block = response.read(BLOCK)
                    if not block:
                        break
                    digest.update(block)
                    out.write(block)
                    size += len(block)
                return url, digest.hexdigest(), size
        except OSError as error:
            last = f"{url}: {error}"
    raise SystemExit(f"download failed: {last}")


def entry_pin(archive, name):
    with zipfile.ZipFile(archive) as z, z.open(name) as entry:
        digest = hashlib.sha256()
        for block in iter(lambda: entry.read(BLOCK), b""):
            digest.update(block)
        return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("addresses")
    parser.add_argument("--catalog", default=os.path.join(ROOT, "data", "vision", "models.json"))
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    with open(args.addresses) as f:
        addresses = json.load(f)
    with open(args.catalog) as f:
        catalogue = json.load(f)
    only = set(filter(None, args.only.split(",")))
    with tempfile.TemporaryDirectory() as work:
        for record in catalogue:
            given = addresses.get(record["id"])
            if given is None or (only and record["id"] not in only):
                continue
            target = os.path.join(work, record["id"] + ".download")
            url, pin, size = fetch(given["urls"], target)
            record["urls"] = list(given["urls"])
            record["archive_sha256"] = pin
            record["archive_bytes"] = size
            extras = {e["name"] for e in record.get("extra", [])}
            if record["kind"] == "file":
                record["files"][0]["sha256"] = pin
            else:
                for entry in record["files"]:
                    if entry["name"] not in extras:
                        entry["sha256"] = entry_pin(target, entry["name"])
            os.remove(target)
            for extra in record.get("extra", []):
                urls = given.get("extra", {}).get(extra["name"])
                if not urls:
                    raise SystemExit(f"{record['id']}: no addresses for {extra['name']}")
                path = os.path.join(work, extra["name"])
                _, extra_pin, extra_size = fetch(urls, path)
                os.remove(path)
                extra.update(urls=list(urls), sha256=extra_pin, bytes=extra_size)
                for entry in record["files"]:
                    if entry["name"] == extra["name"]:
                        entry["sha256"] = extra_pin
            print(f"{record['id']}: pinned from {url}")
    with open(args.catalog, "w") as out:
        out.write(json.dumps(catalogue, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
