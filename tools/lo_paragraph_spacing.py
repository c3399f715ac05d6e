#!/usr/bin/python3
"""Prints the paragraph margins, first-line indent and line spacing that LibreOffice
resolves for every paragraph style of a flat ODF text document, as reference data for the
style engine's tests (CI has no LibreOffice: run this once and commit its output).

Usage: /usr/bin/python3 tools/lo_paragraph_spacing.py DOC.fodt > DOC.expected
Needs LibreOffice and its Python-UNO bridge (python3-uno). Lengths are in 1/100 mm.
Line-spacing modes: 0 proportional (height in percent), 1 at least, 2 leading, 3 fixed.
"""
import os
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(900):
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("LibreOffice did not answer")


def main():
    path = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as profile:
        pipe = "nimbrel_styles_%d" % os.getpid()
        office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                                   "-env:UserInstallation=file://" + profile,
                                   "--accept=pipe,name=%s;urp;" % pipe],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            context = connect(pipe)
            desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
            hidden, readonly = PropertyValue(), PropertyValue()
            hidden.Name, hidden.Value = "Hidden", True
            readonly.Name, readonly.Value = "ReadOnly", True  # no lock file beside the document
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, (hidden, readonly))
            if doc is None:
                raise RuntimeError("LibreOffice could not open " + path)
            styles = doc.StyleFamilies.getByName("ParagraphStyles")
            print("# style left right top bottom indent line-mode line-height")
            for i in range(styles.Count):
                s = styles.getByIndex(i)
                if not s.isUserDefined():
                    continue
                ls = s.ParaLineSpacing
                print(s.Name, s.ParaLeftMargin, s.ParaRightMargin, s.ParaTopMargin, s.ParaBottomMargin,
                      s.ParaFirstLineIndent, ls.Mode, ls.Height)
            doc.close(True)
            try:
                desktop.terminate()
            except Exception:
                pass
        finally:
            try:
                office.wait(timeout=30)
            except subprocess.TimeoutExpired:
                office.kill()


if __name__ == "__main__":
    main()
