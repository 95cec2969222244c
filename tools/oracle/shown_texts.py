#!/usr/bin/env python3
"""The oracle for "the text the spreadsheet shows": LibreOffice Calc, headless, in zh-CN.

usage: shown_texts.py WORKBOOK.xlsx [OUT.tsv]

Writes the first sheet of WORKBOOK as LibreOffice shows it (its CSV export "as shown"),
one row a line, cells separated by tabs, to OUT.tsv (or standard output), and the
LibreOffice version to standard error. Fixtures whose expected texts come from the
oracle are made with this, so every one is made the same way. Not part of the test run.

Installs libreoffice-calc-nogui with apt-get when LibreOffice is missing (as root).
Cells holding a tab or a line break are written with those as \\t and \\n.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

# Field separator ',', text delimiter '"', UTF-8, from line 1, quoted texts, not detect
# special numbers, save cell contents as shown, export formulas: false, remove space: true.
SHOWN = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"


def ensure_libreoffice():
    if shutil.which("libreoffice"):
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "libreoffice-calc-nogui"],
                   check=True, env=env)


def version():
    out = subprocess.run(["libreoffice", "--version"], capture_output=True, text=True, timeout=120)
    return out.stdout.strip()


def run(args, made, profile):
    """Runs LibreOffice headless in zh-CN with its own profile until it made `made`."""
    # A fresh profile makes LibreOffice restart itself on its first run, which can end the
    # call before the conversion: try again once.
    for _ in range(2):
        subprocess.run(["libreoffice", "--headless", "-env:UserInstallation=file://" + profile] + args,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       env=dict(os.environ, LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8", LANGUAGE="zh_CN"))
        if os.path.exists(made):
            return
    raise SystemExit("libreoffice made no " + made)


def shown_rows(workbook, profile=None):
    """The first sheet's rows as LibreOffice shows them in zh-CN."""
    ensure_libreoffice()
    own_profile = profile is None
    profile = profile or tempfile.mkdtemp()
    work = tempfile.mkdtemp()
    try:
        src = os.path.join(work, "in.xlsx")
        shutil.copy(workbook, src)
        out = os.path.join(work, "in.csv")
        run(["--convert-to", SHOWN, "--outdir", work, src], out, profile)
        with open(out, encoding="utf-8", newline="") as f:
            return list(csv.reader(f))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if own_profile:
            shutil.rmtree(profile, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    rows = shown_rows(sys.argv[1])
    text = "".join("\t".join(c.replace("\t", "\\t").replace("\n", "\\n") for c in r) + "\n" for r in rows)
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    print(version(), file=sys.stderr)


if __name__ == "__main__":
    main()
