#!/usr/bin/env python3
"""Writes the source of the large benchmark document to stdout: a deposition-like text of
headings, question-and-answer paragraphs with spans, fields, notes, bookmarks, links, lists
and small tables, repeated until the source holds about `blocks` sections. LibreOffice
re-saves it (make.sh); its output, about 2 MB, is the document the catalogue load benchmark
reads."""
import sys

blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 400
head = open(__file__.replace("large_source.py", "drawing.fodt"), encoding="utf-8").read()
head = head[: head.index("<office:body>")]
words = ["the", "witness", "stated", "that", "counsel", "objection", "sustained", "record",
         "exhibit", "résumé", "contract", "signed", "Tuesday", "morning", "deposition"]

out = [head, " <office:body>\n  <office:text>\n"]
out.append('   <text:variable-decls><text:variable-decl office:value-type="float" text:name="Count"/></text:variable-decls>\n')
for b in range(blocks):
    out.append(f'   <text:h text:outline-level="{1 + b % 3}"><text:bookmark text:name="sec{b}"/>Session {b + 1}</text:h>\n')
    for q in range(6):
        w = " ".join(words[(b * 7 + q * 3 + i) % len(words)] for i in range(14))
        lead = "Q." if q % 2 == 0 else "A."
        out.append(f'   <text:p>{lead}<text:tab/>{w} <text:span fo:font-weight="bold">{b}.{q}</text:span>')
        if q == 1:
            out.append(f' on <text:date text:date-value="2026-12-{1 + b % 28:02d}T09:{q:02d}:00">12/{1 + b % 28}/26</text:date>')
        if q == 2:
            out.append(f'<text:note text:id="n{b}" text:note-class="footnote"><text:note-citation>{b + 1}</text:note-citation>'
                       f'<text:note-body><text:p>Note to session {b + 1}.</text:p></text:note-body></text:note>')
        if q == 3:
            out.append(f' see <text:a xlink:type="simple" xlink:href="https://example.org/exhibit/{b}">exhibit {b}</text:a>'
                       f' page <text:page-number text:select-page="current">1</text:page-number>')
        if q == 4:
            out.append(f' <text:variable-set text:name="Count" office:value-type="float" office:value="{b}">{b}</text:variable-set>')
        out.append("</text:p>\n")
    if b % 4 == 0:
        out.append("   <text:list><text:list-item><text:p>First point</text:p></text:list-item>"
                   "<text:list-item><text:p>Second point</text:p></text:list-item></text:list>\n")
    if b % 5 == 0:
        out.append(f'   <table:table table:name="T{b}"><table:table-column table:number-columns-repeated="2"/>'
                   f'<table:table-row><table:table-cell office:value-type="string"><text:p>Exhibit</text:p></table:table-cell>'
                   f'<table:table-cell office:value-type="float" office:value="{b}"><text:p>{b}</text:p></table:table-cell></table:table-row>'
                   "</table:table>\n")
out.append("  </office:text>\n </office:body>\n</office:document>\n")
sys.stdout.write("".join(out))
