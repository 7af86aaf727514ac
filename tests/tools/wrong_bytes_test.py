#!/usr/bin/env python3
"""tests/multipath/wrong_bytes.py: the reproducer's free blocks, its numbered
stream and its comparison of what arrived with what was sent, each a table
of cases (the receiver needs Multipath TCP and runs in the reproducer only)."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROGRAM = HERE.parent / "multipath" / "wrong_bytes.py"
sys.dont_write_bytecode = True
sys.path.insert(0, str(PROGRAM.parent))
import wrong_bytes  # noqa: E402

SENT = wrong_bytes.stream(4096)


def changed(data, at, piece):
    return data[:at] + piece + data[at + len(piece):]


class FreeBlocksTest(unittest.TestCase):
    def test_blocks(self):
        for name, used, expected in [
            ("nothing used", [], ["198.18.0.0", "198.18.0.4"]),
            ("outside the range", ["10.0.0.1/8", "127.0.0.1/8", "198.20.0.1/24"], ["198.18.0.0", "198.18.0.4"]),
            ("the first block taken", ["198.18.0.1/30"], ["198.18.0.4", "198.18.0.8"]),
            ("a host address inside the second", ["198.18.0.5/32"], ["198.18.0.0", "198.18.0.8"]),
            ("a /24 taken", ["198.18.0.77/24"], ["198.18.1.0", "198.18.1.4"]),
            ("the range's top half taken", ["198.18.0.1/16"], ["198.19.0.0", "198.19.0.4"]),
            ("a wider network over all of it", ["198.0.0.1/8"], []),
        ]:
            with self.subTest(name):
                self.assertEqual([str(b.network_address) for b in wrong_bytes.free_blocks(used)], expected)

    def test_program(self):
        result = subprocess.run([str(PROGRAM), "free-blocks", "198.18.0.2/30", "198.18.0.9/30"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stdout), (0, "198.18.0.4 198.18.0.12\n"), result.stderr)


class StreamTest(unittest.TestCase):
    def test_records(self):
        for size in [1, 15, 16, 17, 4096, 1 << 20]:
            with self.subTest(size):
                data = wrong_bytes.stream(size)
                self.assertEqual(len(data), size)
                # Each whole record is its own offset.
                for at in range(0, size - 15, 16 * 97):
                    self.assertEqual(data[at:at + 16], b"%015x\n" % at)
        self.assertEqual(wrong_bytes.stream(40), b"000000000000000\n000000000000010\n00000000")

    def test_program(self):
        with tempfile.TemporaryDirectory(prefix="wrong-bytes-test.") as tmp:
            out = Path(tmp) / "sent"
            result = subprocess.run([str(PROGRAM), "stream", "2", str(out)], capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(out.read_bytes(), wrong_bytes.stream(2 << 20))


class CompareTest(unittest.TestCase):
    def test_cases(self):
        for name, got, lines in [
            ("identical", SENT, ["  4096 bytes sent, 4096 received", "  0 differing regions"]),
            ("cut short", SENT[:1000], ["  4096 bytes sent, 1000 received", "  0 differing regions"]),
            # 48 bytes sent at offset 160 arrived at offset 1024 too; the piece
            # reaches 2 bytes before them ("0\n") and 12 after (the records'
            # leading zeros), equal by chance.
            ("a piece from earlier", changed(SENT, 1024, SENT[160:208]),
             ["  4096 bytes sent, 4096 received",
              "  first differing region: offset 1022, 62 bytes, carrying the bytes sent at offset 158 (-864); "
              "those bytes also arrived at their own place: yes",
              "  1 differing regions"]),
            # Mid-record: the piece reaches 8 bytes back (the record's first
            # five zeros, and "f0\n" of 3f0 and 7f0) and 7 bytes on.
            ("a piece from later, mid-record", changed(SENT, 1029, SENT[2053:2101]),
             ["  4096 bytes sent, 4096 received",
              "  first differing region: offset 1021, 63 bytes, carrying the bytes sent at offset 2045 (+1024); "
              "those bytes also arrived at their own place: yes",
              "  1 differing regions"]),
            ("zeros", changed(SENT, 512, bytes(64)),
             ["  4096 bytes sent, 4096 received",
              "  first wrong byte at offset 512: no record of the stream follows it", "  1 differing regions"]),
            ("two regions", changed(changed(SENT, 512, bytes(64)), 3072, SENT[16:48]),
             ["  4096 bytes sent, 4096 received",
              "  first wrong byte at offset 512: no record of the stream follows it", "  2 differing regions"]),
            # Fewer than 32 equal bytes between two changes: one region.
            ("two changes 20 bytes apart", changed(changed(SENT, 512, b"XX"), 534, b"X"),
             ["  4096 bytes sent, 4096 received",
              "  first wrong byte at offset 512: no record of the stream follows it", "  1 differing regions"]),
            # The bytes sent at 2048 arrived at 1024 alone: zeros at their own
            # place (the piece reaches 3 bytes back, "f0\n", and 12 on).
            ("moved, not copied", changed(changed(SENT, 1024, SENT[2048:2096]), 2048, bytes(48)),
             ["  4096 bytes sent, 4096 received",
              "  first differing region: offset 1021, 63 bytes, carrying the bytes sent at offset 2045 (+1024); "
              "those bytes also arrived at their own place: no",
              "  2 differing regions"]),
            ("one byte", changed(SENT, 100, b"X"),
             ["  4096 bytes sent, 4096 received",
              "  first wrong byte at offset 100: no record of the stream follows it", "  1 differing regions"]),
        ]:
            with self.subTest(name):
                self.assertEqual(wrong_bytes.compare(SENT, got), lines)

    def test_program(self):
        with tempfile.TemporaryDirectory(prefix="wrong-bytes-test.") as tmp:
            (Path(tmp) / "sent").write_bytes(SENT)
            (Path(tmp) / "got").write_bytes(changed(SENT, 1024, SENT[160:208]))
            result = subprocess.run([str(PROGRAM), "compare", f"{tmp}/sent", f"{tmp}/got"],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("carrying the bytes sent at offset 158 (-864)", result.stdout)
        self.assertEqual(subprocess.run([str(PROGRAM), "compare"], capture_output=True, timeout=30).returncode, 2)


if __name__ == "__main__":
    unittest.main()
