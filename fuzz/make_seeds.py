#!/usr/bin/env python3
"""Writes the committed seed corpus of every fuzz target into fuzz/corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def utf16(text):
    return text.encode("utf-16-le")


def field(text, units):
    return utf16(text.ljust(units))


def block(name="张晓明", sex="1", nation="01", birth="19491231", address="北京市东城区景山前街四号",
          id_number="11010519491231002X", authority="北京市公安局东城分局", start="20150708", end="长期"):
    data = (field(name, 15) + field(sex, 1) + field(nation, 2) + field(birth, 8) + field(address, 35)
            + field(id_number, 18) + field(authority, 15) + field(start, 8) + field(end, 8) + field("", 18))
    assert len(data) == 256
    return data


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


length = lambda n: struct.pack("<I", n)
write("fuzz_text_block", "sample", length(128) + block())
write("fuzz_text_block", "spaces", length(128) + utf16(" " * 128))
write("fuzz_text_block", "nul_name", length(128) + block(name="张\0三"))
write("fuzz_text_block", "huge_length", length(0xFFFFFFFF) + block(birth="1980"))
write("fuzz_text_block", "bad_nation", length(7) + block(nation="9 "))

for i, text in enumerate(["05", "$1f", "0x10", "X7fffffff", "-2147483648", "2147483648", "9 ", "5\0", "\x005",
                          "  +12", "-", "$"]):
    write("fuzz_integer_conversion", f"case{i}", utf16(text))

write("fuzz_hex_text", "short", bytes([0x0A, 0xFF]))
write("fuzz_hex_text", "all", bytes(range(256)))

with open(os.path.join(ROOT, "simulator", "sample-card.ini"), "rb") as f:
    write("fuzz_card_file", "sample", f.read())
write("fuzz_card_file", "faults", b"find = 2\nselect = 0\nread = 65\nappended_status = 144\nports = 3, 1001\n"
      b"latency_ms = 0\nreread = no\ntext_len = 4000000000\nphoto_len = 99999\nfingerprint_len = 70000\n"
      b"appended_len = 4294967295\n")
write("fuzz_card_file", "text_hex", b"text_hex = " + block().hex().encode() + b"\n")
write("fuzz_card_file", "errors", b"name = \xff\nid\ncolour = blue\n")

with open(os.path.join(ROOT, "simulator", "sample.wlt"), "rb") as f:
    photo = f.read()
write("fuzz_get_bmp", "sample", photo)
write("fuzz_get_bmp", "truncated", photo[: len(photo) // 2])
write("fuzz_get_bmp", "empty", b"")

separator = b"\xff\xff"
write("fuzz_holder_file_name", "sample", utf16("11010519491231002X") + separator + utf16("张晓明"))
write("fuzz_holder_file_name", "escape", utf16("../../x") + separator + utf16("a/b"))
write("fuzz_holder_file_name", "controls", utf16("1\n2\\3") + separator + utf16("x") + b"\x00\xd8")
