#!/bin/sh
# Makes the LibreOffice-written documents of the element catalogue's tests and benchmark from
# the small sources beside this script: each source is opened and saved again by LibreOffice
# as a flat document, so the committed documents are LibreOffice's own output (its styles,
# settings, automatic styles and its way of writing every element).
#
#   tools/catalogue_docs/make.sh           writes tests/data/fodt/lo-*.fodt and
#                                          tests/data/fodt-large/lo-large.fodt.gz
#
# Needs soffice (LibreOffice), python3 and gzip. CI has no LibreOffice: the results are
# committed, and the tests and the benchmark read them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/catalogue-docs-XXXXXX")
trap 'rm -rf "$work"' EXIT
lo() {
    soffice --headless "-env:UserInstallation=file://$work/profile" "$@" >/dev/null 2>&1
}
for name in fields-lists-notes indexes-changes tables drawing; do
    cp "$here/$name.fodt" "$work/lo-$name.fodt"
done
cp "$here/forms.html" "$work/lo-forms.html"
python3 "$here/large_source.py" 600 > "$work/lo-large.fodt"
mkdir -p "$work/out"
lo --convert-to fodt --outdir "$work/out" "$work"/lo-*.fodt
lo --infilter="HTML (StarWriter)" --convert-to fodt --outdir "$work/out" "$work/lo-forms.html"
for name in fields-lists-notes indexes-changes tables drawing forms; do
    test -s "$work/out/lo-$name.fodt"
    cp "$work/out/lo-$name.fodt" "$top/tests/data/fodt/lo-$name.fodt"
done
mkdir -p "$top/tests/data/fodt-large"
gzip -9 -n -c "$work/out/lo-large.fodt" > "$top/tests/data/fodt-large/lo-large.fodt.gz"
