#!/usr/bin/env python3
"""Writes the seed inputs of the display fuzz targets.

Each seed is what a display of that family sends from the moment the line is
opened: its answer to the driver's handshake, then a few key reports, in the
order in which the driver reads them (the harness refreshes the display
before its first read and then before every fourth read). Written from the
devices' protocols, not from the drivers' code.

    fuzz/seeds.py            writes fuzz/corpus/fuzz_display_<code>/seed-*
"""
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def eurobraille():
    control = {0x01, 0x04, 0x06, 0x10, 0x15}

    def packet(payload, counter):
        out, x = [0x01], 0
        for b in payload:
            x ^= b
            out += [0x10, b] if b in control else [b]
        out.append(counter)
        x ^= counter
        out += [0x10, x] if x in control else [x]
        return out + [0x04]

    def sub(cls, typ, *data):
        return [2 + len(data), ord(cls), ord(typ), *data]

    identity = packet(sub("S", "I", ord("N"), ord("B"), ord("4")), 0x80)
    keys = (packet(sub("K", "B", 0x03, 0x01), 0x81)              # dots 1 2 7
            + packet(sub("K", "I", 5) + sub("K", "T", ord("#")), 0x82)  # two keys in one packet
            + packet(sub("K", "T", ord("E")), 0x83)
            + [0x15, 0x01]                                       # a NAK and its reason byte
            + packet(sub("R", "B", 0x00), 0x84)
            + packet(sub("K", "X"), 0x85))                       # undefined key type
    speech = packet(sub("R", "V"), 0xFF)
    return {"identity-keys": identity + keys,
            "identity-80": packet(sub("S", "I", ord("N"), ord("B"), ord("8")), 0xC0) + speech}


def alva():
    identity = [0x1B, ord("I"), ord("D"), ord("="), 1]  # ABT340
    keys = [ord("r"), 0x85, ord("u"), 0x80, ord("r"), 0x05, ord("q"), 0x03, ord("q"), 0x81,
            ord("q"), 0x40, ord("w"), 0x21, ord("w"), 0x80, ord("w"), 0xA0, ord("w"), 0x50, 0x0D, 0x7A]
    return {"identity-keys": identity + keys,
            "identity-satellite": [0x1B, ord("I"), ord("D"), ord("="), 14, ord("r"), 0xA7]}


def vario():
    def answer(model):
        text = list(b"VarioEmul1 ?V1.2")
        out = [0x1B, 0x84] + text
        out[13] = model
        return out

    reports80 = ([0x1B, 0x22] + [0] * 11 + [0x1B, ord("$"), 0x01, 0x41, 0x1B, 0x30])
    reports40 = [0x1B, 0x22, 1, 2, 3, 4, 5, 0x1B, ord("$"), 0x02]
    return {"identity-80": answer(ord("8")) + reports80,
            "identity-40": answer(ord("4")) + reports40,
            "old-vario": [0x1B, 0x01, 0x28] + reports40}


def handytech():
    # The answer to the reset (FE and an identity byte), then key bytes.
    keys = [0x0F, 0x0B, 0x83, 0x8B, 0x10, 0x90, 0x10, 0x0F, 0x90, 0x04, 0x84,
            0x45, 0x7E, 0x80, 0x08, 0x88, 0x1F, 0x03, 0x9F]
    return {"keys": [0xFE, 0x05] + keys, "modular80-keys": [0xFE, 0x88] + keys,
            "unknown-keys": [0xFE, 0x00] + keys}


def combibraille():
    answer = [0xAA, 0x55]  # two bytes after every query; their values do not matter

    def k(*b):
        return [0x1B, *b]
    reports = [k(0x4B, 0x00, 0x01), k(0x43, 0x07), k(0x4B, 0x05), k(0x4B, 0x00, 0x04),
               k(0x4B, 0x00, 0x02), k(0x43, 0x06), k(0x58), k(0x4B, 0x00, 0x10)]
    # One refresh before the first read and before every fourth read after it.
    out = [0x01]
    for i, r in enumerate(reports):
        if i % 4 == 0:
            out += answer
        out += r
    # A display that is asked for its model and answers every query with
    # ESC '?' and the model byte, key reports around the answers.
    asked = k(0x3F, 0x02)
    for i, r in enumerate(reports):
        if i % 4 == 0:
            asked += r + k(0x3F, 0x02)
        asked += r
    return {"model-40-keys": out, "model-80": [0x09] + answer + k(0x43, 0x57), "asked-model-80-keys": asked}


def ecobraille():
    reply = [0x10, 0x02, 0x2E, 0x45, 0x43, 0x4F, 0x32, 0x30, 0x00]

    def report(a, b, lead=()):
        r = list(lead) + [0x10, 0x02, 0x88, a, b]
        return r + [0x10, 0x03] * 7  # the read takes 18 bytes at a time
    keys = []
    for a, b, lead in ((0x85, 0x00, ()), (0xD5, 0x00, (0x00,)), (0xD5, 0x01, ()), (0x00, 0x04, (0x10,)),
                       (0x00, 0x14, ()), (0x00, 0x05, ()), (0x00, 0x08, ()), (0xCF, 0x10, ())):
        keys += report(a, b, lead)[:18]
    announcement = [0x10, 0x02, 0xF1, 0x40, 0x00, 0x00, 0x00, 0x10, 0x03]
    together = [0x10, 0x02, 0x88, 0x85, 0x00, 0x00, 0x00, 0x10, 0x03] * 3
    return {"identity-keys": reply + keys, "announced-40-keys": announcement + reply + together + keys}


def braillenote():
    reports = [0x80, 0x03, 0x80, 0x00, 0x81, 0x00, 0x81, 0x03, 0x82, 0x40, 0x83, 0x00,
               0x84, 0x01, 0x84, 0x02, 0x84, 0x04, 0x84, 0x08, 0x84, 0x03, 0x85, 0x05, 0x41, 0x00]
    return {"identity-40-keys": [0x86, 0x00, 0x28] + reports,
            "identity-32-status": [0x86, 0x02, 0x20, 0x1B, 0x1B]}


def hermes():
    ack = [0x1B, 0x23, 0x41, 0x31]
    reports = [0x1B, 0x21, 0xDF, 0x1B, 0x6A, 0x1B, 0x21, 0xFE, 0x1B, 0x21, 0xFF, 0x00, 0x1B, 0x21]
    return {"ack-keys": ack + reports}


def no_device():
    # The Manager reads nothing; None and Text have no device.
    return {"line-noise": [0x74, 0x65, 0x73, 0x74, 0x00]}


SEEDS = {"eu": eurobraille, "al": alva, "va": vario, "ht": handytech, "cb": combibraille,
         "ec": ecobraille, "bn": braillenote, "he": hermes, "mn": no_device, "no": no_device,
         "te": no_device}


def main():
    for code, make in SEEDS.items():
        directory = CORPUS / f"fuzz_display_{code}"
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in make().items():
            (directory / f"seed-{name}").write_bytes(bytes(data))


if __name__ == "__main__":
    main()
