#!/usr/bin/python3 -I
"""tests/multipath/wrong_bytes.py WHAT ARGUMENT...: the parts of
reproduce-wrong-bytes that read or write data:
  free-blocks USED...    two /30 blocks of 198.18.0.0/15 that overlap none of
                         the USED addresses (ADDRESS/PREFIX, as `ip -o addr`
                         gives them): their network addresses on one line
  stream MIB FILE        the numbered stream: 16-byte records "%015x\\n", each
                         its own offset in hex, cut to MIB MiB
  compare SENT RECEIVED  the first differing region, where its bytes were sent
                         from, and how many regions differ
  receive PORT OUT CHECKSUM  a one-shot Multipath TCP receiver: accepts one
                         connection on PORT, closes its listener, writes what
                         arrives to OUT and "yes" or "no" (was the data
                         checksum in use) to CHECKSUM
"""
import ipaddress
import socket
import sys

RANGE = ipaddress.ip_network("198.18.0.0/15")
IPPROTO_MPTCP = 262
SOL_MPTCP, MPTCP_INFO = 284, 1
CSUM_ENABLED_AT = 42  # struct mptcp_info's mptcpi_csum_enabled
RECORD = 16


def free_blocks(used, count=2):
    """The first COUNT /30 blocks of RANGE that overlap none of the USED networks (ADDRESS/PREFIX)."""
    taken = [ipaddress.ip_network(address, strict=False) for address in used]
    free = [block for block in RANGE.subnets(new_prefix=30) if not any(block.overlaps(t) for t in taken)]
    return free[:count]


def stream(size):
    """SIZE bytes of the numbered stream."""
    return b"".join(b"%015x\n" % offset for offset in range(0, size, RECORD))[:size]


def _regions(sent, got):
    """(offset of the first differing byte or None, how many regions differ) over the common length."""
    n = min(len(sent), len(got))
    regions, at, first = 0, 0, None
    while at < n:
        step = 1 << 16
        if sent[at:at + step] == got[at:at + step]:
            at += step
            continue
        while at < n and sent[at] == got[at]:
            at += 1
        if at == n:
            break
        first = at if first is None else first
        end = at
        while at < n and at - end < 2 * RECORD:  # records share digits: 32 equal bytes end a region
            if sent[at] != got[at]:
                end = at + 1
            at += 1
        regions += 1
    return first, regions


def compare(sent, got):
    """The lines that describe how GOT differs from SENT."""
    lines = [f"  {len(sent)} bytes sent, {len(got)} received"]
    first, regions = _regions(sent, got)
    if first is not None:
        lines.append(_first_region(sent, got, first))
    lines.append(f"  {regions} differing regions")
    return lines


def _first_region(sent, got, first):
    # The record that follows the first wrong byte says where its bytes were sent.
    newline = got.find(b"\n", first, first + RECORD)
    try:
        if newline < 0:
            raise ValueError
        source = int(got[newline + 1:newline + RECORD], 16) - (newline + 1 - first)
        if not 0 <= source < len(sent) or got[first] != sent[source]:
            raise ValueError
    except ValueError:
        return f"  first wrong byte at offset {first}: no record of the stream follows it"
    # The whole piece that is a copy of that place, bytes equal by chance included.
    start, length = first, 0
    while start > 0 and source - (first - start) > 0 and got[start - 1] == sent[source - (first - start) - 1]:
        start -= 1
    source -= first - start
    while start + length < len(got) and source + length < len(sent) and got[start + length] == sent[source + length]:
        length += 1
    in_place = got[source:source + length] == sent[source:source + length]
    return (f"  first differing region: offset {start}, {length} bytes, carrying the bytes sent at offset "
            f"{source} ({source - start:+d}); those bytes also arrived at their own place: "
            + ("yes" if in_place else "no"))


def receive(port, out_path, checksum_path):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM, IPPROTO_MPTCP)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", port))
    listener.listen(1)
    peer, _ = listener.accept()
    listener.close()
    with open(out_path, "wb") as out:
        while data := peer.recv(1 << 16):
            out.write(data)
    info = peer.getsockopt(SOL_MPTCP, MPTCP_INFO, 64)
    with open(checksum_path, "w") as out:
        out.write("yes" if len(info) > CSUM_ENABLED_AT and info[CSUM_ENABLED_AT] else "no")
    peer.close()


def read(path):
    with open(path, "rb") as file:
        return file.read()


def main(args):
    what, rest = (args[0], args[1:]) if args else ("", [])
    if what == "free-blocks":
        print(" ".join(str(block.network_address) for block in free_blocks(rest)))
    elif what == "stream" and len(rest) == 2:
        with open(rest[1], "wb") as file:
            file.write(stream(int(rest[0]) << 20))
    elif what == "compare" and len(rest) == 2:
        print(*compare(read(rest[0]), read(rest[1])), sep="\n")
    elif what == "receive" and len(rest) == 3:
        receive(int(rest[0]), rest[1], rest[2])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
