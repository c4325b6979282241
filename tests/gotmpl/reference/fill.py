#!/usr/bin/env python3
# usage: fill.py [--mode MODE] FILE...  -- fills "out"/"err" of every case
# from the reference (the probe built next to this script, see probe.go).
# Date cases expect TZ=UTC and the env cases VTR_TEST_ENV=val. Cases
# marked "manual" or carrying "out_re"/"err_re" are left alone, and so are
# cases pinned to an instant ("now"): the reference reads the real clock,
# so their expectations are written by hand from the pinned instant. MODE is the mode of cases without "m" (default "htmlb"):
#   text   text/template with sprig.TxtFuncMap()
#   html   html/template with sprig.FuncMap()
#   textb  text/template with the small test function map of probe.go
#   htmlb  html/template with that map
import json, subprocess, sys, os
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
mode = "htmlb"
if args and args[0] == "--mode":
    mode = args[1]
    args = args[2:]
for path in args:
    cases = json.load(open(path))
    todo = [c for c in cases
            if not c.get("manual") and "now" not in c and "out_re" not in c and "err_re" not in c]
    req = [{"t": c["t"], "d": c.get("d"), "m": c.get("m", mode), "n": c.get("n", "")} for c in todo]
    for r in req:
        if r["d"] is None: del r["d"]
    out = json.loads(subprocess.run([os.path.join(here, 'probe')], input=json.dumps(req), capture_output=True, text=True, check=True).stdout)
    for c, r in zip(todo, out):
        c["out"] = r["out"]
        c["err"] = r["err"]
    with open(path, "w") as f:
        f.write("[\n")
        for i, c in enumerate(cases):
            f.write(" " + json.dumps(c, ensure_ascii=False) + ("," if i + 1 < len(cases) else "") + "\n")
        f.write("]\n")
    print(path, len(todo), "filled")
