#!/usr/bin/env python3
"""Writes docs/orvo.1, the manual page of the `orvo` command.

The sections on the commands and their options are the command's own help
texts (`orvo --help`, `orvo COMMAND --help`, `orvo process OPERATION --help`)
set in troff; the rest (description, exit status, environment, files,
examples) is written below.  After a change to a command or an option:

    python3 docs/make-man.py build/release/orvo > docs/orvo.1

and check the result with `man -l docs/orvo.1`.  Only the standard library
and the built command are needed.
"""

import re
import subprocess
import sys

INTRO = r"""
.SH DESCRIPTION
.B orvo
reads, inquires, converts and processes raster images held in files:
BMP, TIFF (uncompressed, PackBits and CCITT fax), JPEG, PNG, PCX, SIA and the
PPM, PGM and PBM family; GIF files are recognised and inquired.
It is the command of the
.B liborvocore
library and runs every image through it.
.PP
Every input may be
.B \-
for standard input or a pipe; outputs named
.B \-
go to standard output.
An output replaces its target only when it is complete: the new content is
written into a file with no name beside the target, then renamed over it,
keeping the target's mode; a symbolic link is followed and stays; devices,
FIFOs and sockets are written through in place.
A failure, a full disk or an interrupted run leaves the old file untouched
and nothing else behind.
"""

OUTRO = r"""
.SH EXIT STATUS
.TP
.B 0
success;
.TP
.B 1
a file could not be read or written, or an operation failed (standard output
included);
.TP
.B 2
a wrong command line.
.PP
Errors go to standard error as
.IP
.EX
orvo: FILE: what failed: status N (text): the system's reason
.EE
.PP
where N is the library's status code: \-1 for a system error (with the
system's reason), \-100 for a refused argument, \-101 for a picture over the
pixel limit, 1 to 26 for the library's own codes (12: a feature this system
does not have, such as GIF pixels or LZW-compressed TIFF pages; 22: a
variant that is refused).
.SH ENVIRONMENT
.TP
.B ORVO_MAX_PIXELS
refuse any picture of more than this many pixels (width x height) before
memory is taken for it; the same as
.BR \-\-max\-pixels .
.TP
.B ORVO_FORCE_SCALAR
set to 1, use the plain code paths instead of the AVX2 ones (the results are
the same, bit for bit).
.TP
.B ORVO_FORCE_ZLIB
set to 1, code PNG images through zlib even where libdeflate is installed.
.SH EXAMPLES
.EX
orvo info samples/gradient.bmp
orvo info \-\-json scans/*.tif
orvo decode scan.tif \-\-page 3 \-o page3.bmp
orvo decode photo.png \-o \- | display
orvo convert photo.bmp photo.jpg \-\-quality 5 \-\-sampling 420
orvo convert scan.bmp scan.tif \-\-color\-mode bitmap \-\-compression g4
orvo pages book.tif append page1.bmp page2.png
orvo pages book.tif delete \-\-at 2 \-\-count 3
orvo process resize photo.bmp small.bmp \-\-size 800x600 \-\-interpolation cubic
orvo process rotate photo.bmp tilted.bmp \-\-angle 17 \-\-fill 0
orvo process median scan.bmp clean.bmp \-\-radius 2
orvo detect \-\-json clip.avi song.mid photo.jpg
.EE
.SH SEE ALSO
The library's interface is described in
.IR <orvo/orvocore.h> ;
programs build against it with
.B pkg\-config \-\-cflags \-\-libs orvocore
or, in CMake,
.BR "find_package(orvo)" .
"""


def help_text(orvo, *args):
    run = subprocess.run([orvo, *args, "--help"], capture_output=True, text=True, check=True)
    return run.stdout


def escape(text):
    """Text for troff: backslashes, hyphens and leading control characters."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def blocks(text):
    """Splits a help text into blocks separated by blank lines."""
    current = []
    for line in text.rstrip("\n").split("\n"):
        if line.strip():
            current.append(line.rstrip())
        elif current:
            yield current
            current = []
    if current:
        yield current


def entries(lines):
    """(term, description) pairs of an indented list: a new entry starts at the
    list's smallest indentation; deeper lines continue the description."""
    indent = min(len(l) - len(l.lstrip()) for l in lines)
    result = []
    for line in lines:
        depth = len(line) - len(line.lstrip())
        body = line.strip()
        if depth == indent or (depth < indent + 6 and body.startswith("-")):
            parts = re.split(r"\s{2,}", body, maxsplit=1)
            if len(parts) == 1 and body.startswith("-"):
                # "--max-pixels N refuse ...": a term of option and value, then text
                m = re.match(r"(\S+(?: [A-Z][A-Za-z0-9:,%\[\].]*)?) (.*)", body)
                parts = [m.group(1), m.group(2)] if m else [body, ""]
            result.append([parts[0], parts[1] if len(parts) > 1 else ""])
        elif result:
            result[-1][1] += " " + body
    return result


def render(text, skip_terms=()):
    """troff for one help text: usage lines, paragraphs and lists."""
    out = []
    for block in blocks(text):
        if block[0].startswith("Usage: "):
            usage = [block[0][len("Usage: "):]]
            rest = block[1:]
            while rest and rest[0].startswith("       "):
                usage.append(rest.pop(0).strip())
            for u in usage:
                words = u.split(" ", 1)
                out.append(".br")
                out.append(".B " + escape(words[0]) + (" " + escape(words[1]) if len(words) > 1 else ""))
            if rest:
                out.append(".PP")
                out.append(escape(" ".join(l.strip() for l in rest)))
        elif all(l.startswith(" ") for l in block):
            for term, description in entries(block):
                if term in skip_terms:
                    continue
                out.append(".TP")
                out.append(".B " + escape(term))
                out.append(escape(description))
        elif block[0].endswith(":") and len(block) > 1 and block[1].startswith(" "):
            out.append(".PP")
            out.append(escape(block[0]))
            for term, description in entries(block[1:]):
                out.append(".TP")
                out.append(".B " + escape(term))
                out.append(escape(description))
        elif block[0].startswith("Run 'orvo"):
            continue  # the manual page holds every command's options already
        else:
            out.append(".PP")
            out.append(escape(" ".join(l.strip() for l in block)))
    return "\n".join(out)


def names(text, heading):
    """The first words of the lines of a "Heading:" list in a help text."""
    found, on = [], False
    for line in text.split("\n"):
        if line == heading:
            on = True
        elif on and not line.strip():
            break
        elif on:
            found.append(line.split()[0])
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-man.py ORVO_BINARY > docs/orvo.1")
    orvo = sys.argv[1]
    version = subprocess.run([orvo, "--version"], capture_output=True, text=True,
                             check=True).stdout.split()[-1]
    top = help_text(orvo)
    commands = names(top, "Commands:")

    page = [
        '.\\" The manual page of orvo.  Written by docs/make-man.py from the',
        ".\\\" command's help texts: run it again after changing a command.",
        '.TH ORVO 1 "" "orvo %s" "User Commands"' % version,
        ".ad l",
        ".nh",
        ".SH NAME",
        "orvo \\- read, inquire, convert and process raster images",
        ".SH SYNOPSIS",
        ".B orvo",
        ".I COMMAND",
        "[\\fIOPTION\\fR]... [\\fIARGUMENT\\fR]...",
        ".br",
        ".B orvo",
        "\\fICOMMAND\\fR \\fB\\-\\-help\\fR",
        INTRO.strip(),
        ".SH OPTIONS",
        "Options of orvo itself (\\fB\\-\\-max\\-pixels\\fR also with any command):",
    ]
    top_options = [b for b in blocks(top) if b[0] == "Options:"]
    for block in top_options:
        for term, description in entries(block[1:]):
            page += [".TP", ".B " + escape(term), escape(description)]
    page.append(".SH COMMANDS")
    for command in commands:
        text = help_text(orvo, command)
        page.append('.SS "orvo %s"' % command)
        page.append(render(text))
        if command == "process":
            # Options every operation takes, once, then each operation's own.
            common = ("--page N", "--mode MODE", "--repository R", "--compression NAME", "-h, --help")
            first = names(text, "Operations:")
            shared = [e for e in entries([l for l in help_text(orvo, "process", first[0]).split("\n")
                                          if l.startswith("  ")]) if e[0] in common]
            page.append(".PP")
            page.append("Options of every operation:")
            for term, description in shared:
                page += [".TP", ".B " + escape(term), escape(description)]
            for operation in first:
                op_text = help_text(orvo, "process", operation)
                page.append('.SS "orvo process %s"' % operation)
                page.append(render(op_text, skip_terms=common))
    page.append(OUTRO.strip())
    sys.stdout.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
