#!/usr/bin/env python3
"""Encrypts an .xlsx as spreadsheets do for an open password: an OLE compound file holding
the streams EncryptionInfo and EncryptedPackage (ECMA-376 Standard encryption, AES-128 and
SHA-1, or Agile encryption, AES-256 and SHA-512). Without --password it uses the built-in
default password "VelvetSweatshop", which spreadsheets open without asking.

usage: encrypt_workbook.py IN.xlsx OUT.xlsx [--agile] [--password PASSWORD]

Standard library plus python3-cryptography (Debian). Salts and keys come from a hash of
the input, so the same input gives the same file. Check a new fixture with shown_texts.py.
"""
import base64
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DEFAULT_PASSWORD = "VelvetSweatshop"
FREE, END, FAT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD


def aes(key, mode, data):
    enc = Cipher(algorithms.AES(key), mode).encryptor()
    return enc.update(data) + enc.finalize()


def pad(data, n, fill=b"\0"):
    return data + fill * (-len(data) % n)


def fitted(b, n):
    return b[:n] if len(b) >= n else b + b"\x36" * (n - len(b))


def spun(hashname, salt, password, spin):
    h = hashlib.new(hashname, salt + password.encode("utf-16-le")).digest()
    for i in range(spin):
        h = hashlib.new(hashname, struct.pack("<I", i) + h).digest()
    return h


def standard(plain, password, seed):
    salt, verifier = seed[:16], seed[16:32]
    h = hashlib.sha1(spun("sha1", salt, password, 50000) + struct.pack("<I", 0)).digest()
    x1 = hashlib.sha1(bytes(b ^ 0x36 for b in h) + b"\x36" * (64 - len(h))).digest()
    key = x1[:16]
    ecb = modes.ECB()
    csp = "Microsoft Enhanced RSA and AES Cryptographic Provider\0".encode("utf-16-le")
    header = struct.pack("<8I", 0x24, 0, 0x660E, 0x8004, 128, 0x18, 0, 0) + csp
    info = struct.pack("<HHII", 4, 2, 0x24, len(header)) + header
    info += struct.pack("<I", 16) + salt + aes(key, ecb, verifier)
    info += struct.pack("<I", 20) + aes(key, ecb, pad(hashlib.sha1(verifier).digest(), 32))
    package = struct.pack("<Q", len(plain)) + aes(key, ecb, pad(plain, 16))
    return info, package


def agile(plain, password, seed):
    salt, key_salt, secret, verifier, hmac_key = seed[:16], seed[16:32], seed[32:64], seed[64:80], seed[80:144]
    spin = 100000
    h = spun("sha512", salt, password, spin)

    def pw_encrypt(block, data):
        key = fitted(hashlib.sha512(h + block).digest(), 32)
        return aes(key, modes.CBC(salt), pad(data, 16))

    def key_encrypt(block, data):
        iv = fitted(hashlib.sha512(key_salt + block).digest(), 16)
        return aes(secret, modes.CBC(iv), pad(data, 16))

    package = struct.pack("<Q", len(plain))
    for i in range(0, len(plain), 4096):
        iv = fitted(hashlib.sha512(key_salt + struct.pack("<I", i // 4096)).digest(), 16)
        package += aes(secret, modes.CBC(iv), pad(plain[i:i + 4096], 16))
    mac = hmac.new(hmac_key, package, hashlib.sha512).digest()
    b64 = lambda b: base64.b64encode(b).decode()
    common = 'blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" ' \
             'cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512"'
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
           '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
           'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<keyData saltSize="16" %s saltValue="%s"/>'
           '<dataIntegrity encryptedHmacKey="%s" encryptedHmacValue="%s"/>'
           '<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<p:encryptedKey spinCount="%d" saltSize="16" %s saltValue="%s" encryptedVerifierHashInput="%s" '
           'encryptedVerifierHashValue="%s" encryptedKeyValue="%s"/></keyEncryptor></keyEncryptors></encryption>') % (
        common, b64(key_salt),
        b64(key_encrypt(bytes.fromhex("5fb2ad010cb9e1f6"), hmac_key)),
        b64(key_encrypt(bytes.fromhex("a0677f02b22c8433"), mac)),
        spin, common, b64(salt),
        b64(pw_encrypt(bytes.fromhex("fea7d2763b4b9e79"), verifier)),
        b64(pw_encrypt(bytes.fromhex("d7aa0f6d3061344e"), hashlib.sha512(verifier).digest())),
        b64(pw_encrypt(bytes.fromhex("146e0be7abacd0d6"), secret)))
    info = struct.pack("<HHI", 4, 4, 0x40) + xml.encode()
    return info, package


def compound_file(streams):
    """A version 3 compound file (512-byte sectors) holding the streams in its root;
    streams under 4096 bytes go to the mini stream, as the format asks."""
    ss = 512
    small = [(n, d) for n, d in streams if len(d) < 4096]
    big = [(n, d) for n, d in streams if len(d) >= 4096]
    mini, minifat, mini_start = b"", [], {}
    for name, data in small:
        mini_start[name] = len(mini) // 64
        k = (len(data) + 63) // 64
        minifat += [mini_start[name] + j + 1 for j in range(k - 1)] + [END]
        mini += pad(data, 64)
    # Sector layout: mini stream, mini FAT, big streams, directory, then the FAT itself.
    sectors, fat, start = [], [], {}

    def put(data):
        first = len(sectors)
        k = max(1, (len(data) + ss - 1) // ss)
        data = pad(data, ss) if data else b"\0" * ss
        for j in range(k):
            sectors.append(data[j * ss:(j + 1) * ss])
            fat.append(first + j + 1 if j + 1 < k else END)
        return first

    root_start = put(mini) if mini else END
    minifat_start = put(b"".join(struct.pack("<I", v) for v in pad_list(minifat, 128))) if minifat else END
    minifat_count = (len(minifat) + 127) // 128
    for name, data in big:
        start[name] = put(data)

    def entry(name, kind, color, left, right, child, first, size):
        raw = name.encode("utf-16-le") + b"\0\0" if kind else b""
        return (pad(raw, 64)[:64] + struct.pack("<HBB3I", len(raw), kind, color, left, right, child)
                + b"\0" * 36 + struct.pack("<II", first, size) + b"\0" * 4)

    # The root's children as a red-black tree ordered by name length, then name: the
    # first (black) with the second (red) as its right child.
    names = sorted((n for n, _ in streams), key=lambda n: (len(n), n.upper()))
    sizes = dict(streams)
    dirs = [entry("Root Entry", 5, 1, FREE, FREE, 1, root_start, len(mini))]
    for i, n in enumerate(names):
        first = mini_start[n] if n in mini_start else start[n]
        right = i + 2 if i + 1 < len(names) else FREE
        dirs.append(entry(n, 2, 1 if i == 0 else 0, FREE, right, FREE, first, len(sizes[n])))
    while len(dirs) % 4:
        dirs.append(entry("", 0, 0, FREE, FREE, FREE, 0, 0))
    dir_start = put(b"".join(dirs))
    # The FAT covers every sector, its own and the DIFAT's included; the header lists the
    # first 109 FAT sectors, DIFAT sectors (127 each and a link) the rest.
    nfat = ndifat = 0
    while (len(sectors) + nfat + ndifat) > nfat * 128:
        nfat += 1
        ndifat = max(0, (nfat - 109 + 126) // 127)
    fat_start = len(sectors)
    difat_start = fat_start + nfat
    fat += [FAT] * nfat + [0xFFFFFFFC] * ndifat
    fat = pad_list(fat, 128 * nfat, FREE)
    for j in range(nfat):
        sectors.append(b"".join(struct.pack("<I", v) for v in fat[j * 128:(j + 1) * 128]))
    ids = [fat_start + j for j in range(nfat)]
    rest = ids[109:]
    for j in range(ndifat):
        part = pad_list(rest[j * 127:(j + 1) * 127], 127, FREE)
        link = difat_start + j + 1 if j + 1 < ndifat else END
        sectors.append(b"".join(struct.pack("<I", v) for v in part + [link]))
    difat = pad_list(ids[:109], 109, FREE)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
              + struct.pack("<HHHHH6xIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, 0, nfat, dir_start, 0, 4096,
                            minifat_start, minifat_count, difat_start if ndifat else END, ndifat)
              + b"".join(struct.pack("<I", v) for v in difat))
    return header + b"".join(sectors)


def pad_list(values, n, fill=FREE):
    return values + [fill] * (-len(values) % n)


def encrypt(plain, password=DEFAULT_PASSWORD, use_agile=False):
    seed = hashlib.sha512(plain).digest() + hashlib.sha512(b"more" + plain).digest()
    info, package = (agile if use_agile else standard)(plain, password, seed)
    return compound_file([("EncryptionInfo", info), ("EncryptedPackage", package)])


def main():
    args = sys.argv[1:]
    use_agile = "--agile" in args
    password = DEFAULT_PASSWORD
    if "--password" in args:
        password = args[args.index("--password") + 1]
        del args[args.index("--password"):args.index("--password") + 2]
    files = [a for a in args if a != "--agile"]
    if len(files) != 2:
        raise SystemExit(__doc__)
    with open(files[0], "rb") as f:
        plain = f.read()
    with open(files[1], "wb") as f:
        f.write(encrypt(plain, password, use_agile))


if __name__ == "__main__":
    main()
