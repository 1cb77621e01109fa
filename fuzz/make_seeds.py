#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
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


# The serial exchange's model: settings (speed index, 0x10 for an echoing
# line), the number of calls less one, a command index per call (0 reset,
# 1 status, 2 reader info, 3 find, 4 select, 5 read, 6 fingerprint read,
# 7 appended address), then steps: a big-endian delay in ms (0x8000: counted
# from the next write), a length and the bytes.
def frame(body):
    data = struct.pack(">H", len(body) + 1) + bytes(body)
    check = 0
    for b in data:
        check ^= b
    return b"\xaa\xaa\xaa\x96\x69" + data + bytes([check])


def answer(sw3, data=b""):
    return frame(bytes([0, 0, sw3]) + data)


def steps(*items):
    out = b""
    for delay, after_write, data in items:
        first = True
        while data or first:
            chunk, data = data[:255], data[255:]
            flag = 0x8000 if after_write and first else 0
            out += struct.pack(">H", (delay if first else 0) | flag) + bytes([len(chunk)]) + chunk
            first = False
    return out


def model(commands, script, speed=4, echo=False):
    return bytes([speed | (0x10 if echo else 0), len(commands) - 1]) + bytes(commands) + script


RESET, STATUS, SAMID, FIND, SELECT, READ, FINGERPRINT, APPENDED = range(8)
found = answer(0x9F, b"\x11" * 4)
no_card = answer(0x80)
selected = answer(0x90, b"\x22" * 8)
bare90 = answer(0x90)
flipped = bytearray(bare90)
flipped[8] ^= 0x01
read = answer(0x90, struct.pack(">HH", 256, 1024) + block() + photo[:1024].ljust(1024, b"\0"))
for name, command in [("bare90_select", SELECT), ("bare90_samid", SAMID), ("bare90_appended", APPENDED),
                      ("bare90_read", READ)]:
    write("fuzz_serial_exchange", name, model([command], steps((5, True, bare90))))
write("fuzz_serial_exchange", "reset_flipped_bit", model([RESET, STATUS], steps((5, True, bytes(flipped)))))
write("fuzz_serial_exchange", "reset_not_executed", model([RESET], steps((5, True, answer(0x10)), (5, True, bare90))))
write("fuzz_serial_exchange", "echo", model([FIND, SELECT], steps((20, True, found), (20, True, selected)), echo=True))
write("fuzz_serial_exchange", "command_copy",
      model([FIND], steps((1, True, frame(b"\x20\x01") + found))))
write("fuzz_serial_exchange", "short_frame_hiding_answer",
      model([FIND], steps((1, True, bytes([0xAA, 0xAA, 0xAA, 0x96, 0x69, 0, 3, 3, 0xAA, 0xAA]) + found[2:]))))
write("fuzz_serial_exchange", "dripping_noise",
      model([FIND, FIND, READ], steps((0, False, b"\xaa\xaa\xaa\x96\x69\x00\x40"),
                                      *[(250, False, bytes([0x30 + i % 16])) for i in range(60)])))
write("fuzz_serial_exchange", "sw3_02", model([FIND], steps((5, True, answer(0x02)))))
write("fuzz_serial_exchange", "stall", model([FIND, FIND, FIND, SELECT],
                                             steps((3200, True, found + no_card + no_card), (5, True, selected))))
write("fuzz_serial_exchange", "late_select", model([SELECT, FIND], steps((2000, True, selected + found))))
write("fuzz_serial_exchange", "full_read", model([FIND, SELECT, READ],
                                                 steps((5, True, found), (5, True, selected), (30, True, read)),
                                                 speed=0))
# An in-step reader (0x40) that drops the answers of the calls marked 0x80.
write("fuzz_serial_exchange", "dropped_answer_in_step",
      model([FIND | 0x80, FIND, FIND, SELECT, READ | 0x80, APPENDED], b"", speed=0x44))
write("fuzz_serial_exchange", "foreign_status_repeat",
      model([FIND, SELECT, READ], steps((5, True, no_card), (5, True, no_card + selected),
                                        (5, True, answer(0x90, bytes(4))))))
# Writes that time out (0x80) or fail (0xC0).
write("fuzz_serial_exchange", "write_timeout", model([FIND | 0x80, FIND], steps((5, True, found))))
write("fuzz_serial_exchange", "write_failed", model([FIND | 0xC0, FIND], steps((5, True, found))))
# The speed found by the library (0x20).
write("fuzz_serial_exchange", "speed_found",
      model([FIND, SELECT], steps((5, True, bare90), (5, True, found), (5, True, selected)), speed=0x24))

# The reader model: a settings byte (speed, echo 0x10), the number of calls
# less one, then per call its byte (command, pause before it, a write that
# times out or fails) followed, for each write the library makes, by what the
# reader does: timing and content, status and size, delay and stall, faults.
def reader(calls, speed=4, echo=False):
    out = bytes([speed | (0x10 if echo else 0), len(calls) - 1])
    for command, *writes in calls:
        out += bytes([command])
        for behaviour in writes or [(0, 0, 0, 0)]:
            out += bytes(behaviour)
    return out


AT_ONCE, LATE, NEVER, STALL = 0, 1, 2, 3
STATUS_CONTENT, NOT_FITTING = 0x08, 0x10
write("fuzz_serial_reader_model", "full_read", reader([(FIND,), (SELECT,), (READ,), (FINGERPRINT,), (APPENDED,)]))
write("fuzz_serial_reader_model", "bare90_read", reader([(READ, (NOT_FITTING, 0, 0, 0), (0, 0, 0, 0))]))
write("fuzz_serial_reader_model", "sw3_02", reader([(FIND, (STATUS_CONTENT, 2, 0, 0))]))
write("fuzz_serial_reader_model", "late_then_in_step",
      reader([(FIND, (LATE, 0, 4, 0)), (FIND,), (SELECT,), (FIND,)]))
write("fuzz_serial_reader_model", "stall", reader([(FIND, (STALL, 0, 0x80, 0)), (FIND,), (FIND,), (SELECT,)]))
write("fuzz_serial_reader_model", "noise_after_write", reader([(STATUS, (NEVER, 0, 0, 0x20)), (FIND,)]))
write("fuzz_serial_reader_model", "twice_and_echo",
      reader([(FIND, (STATUS_CONTENT, 5, 0, 0x04)), (SELECT, (0, 0, 0, 0x04))], echo=True))
write("fuzz_serial_reader_model", "reset_corrupted", reader([(RESET, (0, 0, 0, 0x03)), (STATUS,)]))
