"""Reads every *.toml file of a folder with the standard library's TOML reader and prints one JSON
object: file stem to the document it holds. Exits non-zero on the first file that is not TOML."""
import json
import pathlib
import sys
import tomllib

out = {}
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.toml")):
    with open(path, "rb") as f:
        try:
            out[path.stem] = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            sys.exit(f"{path.name}: {e}")
json.dump(out, sys.stdout)
