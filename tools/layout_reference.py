#!/usr/bin/env python3
"""Makes the page-break reference for the paginator's tests, once, with LibreOffice.

Writes flat OpenDocument text files (the same files the paginator's test lays out) into
tests/data/layout/, exports each to PDF with LibreOffice headless, reads the text of every
page with pdftotext (poppler-utils), and writes tests/data/layout/reference.txt:

    doc <file> pages <n>
    first <page> <text of the page's first line>
    last <page> <text of the page's last line>

The documents and the reference are committed, so the tests need neither LibreOffice nor
poppler. Run from the top of the tree:  python3 tools/layout_reference.py
"""
import os
import random
import subprocess
import sys
import tempfile

OUT = os.path.join("tests", "data", "layout")

WORDS = ("court reporter transcript witness counsel objection sustained overruled exhibit "
         "record deposition question answer realtime caption steno stroke writer judge jury "
         "verdict motion hearing session recess adjourned plaintiff defendant attorney a an the "
         "of to in on at by for with was is be it that this which when where then there who "
         "examination cross redirect proceedings certified stenographic machine shorthand "
         "translation dictionary untranslate briefs phrase conflict global").split()

DOCS = [
    # file, font face, generic family, pitch, paragraphs, seed
    ("mono.fodt", "Liberation Mono", "modern", "fixed", 70, 11),
    ("serif.fodt", "Liberation Serif", "roman", "variable", 80, 23),
    ("sans.fodt", "DejaVu Sans", "swiss", "variable", 70, 37),
]


def paragraph_text(rng):
    n = rng.choice([3, 8, 15, 25, 40, 60, 90])
    words = [rng.choice(WORDS) for _ in range(n)]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def make_document(face, generic, pitch, paragraphs, seed):
    rng = random.Random(seed)
    body = "".join("<text:p text:style-name=\"Body\">%s</text:p>" % paragraph_text(rng)
                   for _ in range(paragraphs))
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<office:document office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text"'
        ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
        ' xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"'
        ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
        ' xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"'
        ' xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0">'
        '<office:font-face-decls><style:font-face style:name="%(face)s" svg:font-family="&apos;%(face)s&apos;"'
        ' style:font-family-generic="%(generic)s" style:font-pitch="%(pitch)s"/></office:font-face-decls>'
        '<office:styles>'
        '<style:default-style style:family="paragraph">'
        '<style:paragraph-properties fo:widows="0" fo:orphans="0" fo:hyphenation-ladder-count="no-limit"/>'
        '<style:text-properties style:font-name="%(face)s" fo:font-size="12pt" fo:hyphenate="false"'
        ' fo:language="en" fo:country="US"/>'
        '</style:default-style>'
        '<style:style style:name="Body" style:family="paragraph">'
        '<style:paragraph-properties fo:margin-top="0in" fo:margin-bottom="0in" fo:widows="0" fo:orphans="0"/>'
        '</style:style>'
        '</office:styles>'
        '<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties'
        ' fo:page-width="8.5in" fo:page-height="11in" fo:margin-top="1in" fo:margin-bottom="1in"'
        ' fo:margin-left="1in" fo:margin-right="1in"/></style:page-layout></office:automatic-styles>'
        '<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/>'
        '</office:master-styles>'
        '<office:body><office:text>%(body)s</office:text></office:body></office:document>'
        % {"face": face, "generic": generic, "pitch": pitch, "body": body})


def page_lines(pdf):
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], check=True,
                          capture_output=True).stdout.decode("utf-8")
    pages = text.split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    out = []
    for page in pages:
        lines = [" ".join(l.split()) for l in page.splitlines()]
        lines = [l for l in lines if l]
        out.append(lines)
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    reference = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, face, generic, pitch, paragraphs, seed in DOCS:
            path = os.path.join(OUT, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(make_document(face, generic, pitch, paragraphs, seed))
            subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + tmp + "/profile",
                            "--convert-to", "pdf", "--outdir", tmp, path], check=True,
                           capture_output=True)
            pdf = os.path.join(tmp, os.path.splitext(name)[0] + ".pdf")
            pages = page_lines(pdf)
            reference.append("doc %s pages %d" % (name, len(pages)))
            for i, lines in enumerate(pages):
                reference.append("first %d %s" % (i, lines[0] if lines else ""))
                reference.append("last %d %s" % (i, lines[-1] if lines else ""))
            print(name, len(pages), "pages", file=sys.stderr)
    with open(os.path.join(OUT, "reference.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(reference) + "\n")


if __name__ == "__main__":
    main()
