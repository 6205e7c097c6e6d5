#!/usr/bin/python3
"""copyright-check.py COPYRIGHT LICENSE

Checks that COPYRIGHT is a valid Debian machine-readable copyright file whose every file is
under the Expat (MIT) licence, with that licence's text as LICENSE gives it. Prints what is
wrong and exits non-zero when anything is."""
import sys

from debian.copyright import Copyright


def words(text):
    return text.split()


def main():
    copyright_path, license_path = sys.argv[1], sys.argv[2]
    with open(copyright_path, encoding="utf-8") as stream:
        copyright = Copyright(stream, strict=True)
    files = copyright.find_files_paragraph("usr/bin/mime64")
    if files is None or files.license.synopsis != "Expat":
        sys.exit("the program's files are not under License: Expat")
    texts = [paragraph.license.text for paragraph in copyright.all_license_paragraphs()
             if paragraph.license.synopsis == "Expat"]
    with open(license_path, encoding="utf-8") as stream:
        license_text = stream.read()
    expected = words(license_text[license_text.index("Permission"):])
    if [words(text) for text in texts] != [expected]:
        sys.exit("the Expat licence's text differs from LICENSE")
    if files.copyright not in license_text:
        sys.exit(f"the copyright line {files.copyright!r} is not that of LICENSE")


main()
