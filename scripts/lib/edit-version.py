# Makes a changed version of a file for the update benchmarks: edit-version.py SRC DST KIND,
# KIND scattered (10 changes of 1 MiB in place), shifted (1 MiB inserted at 10 %, 1 MiB
# deleted at 60 %) or anything else (one byte flipped in the middle).
import os, sys
src, dst, kind = sys.argv[1:4]
size = os.path.getsize(src)
mib = 1 << 20
with open(src, "rb") as f, open(dst, "wb") as out:
    def copy(n):
        while n > 0:
            b = f.read(min(n, 8 * mib)); out.write(b); n -= len(b)
    if kind == "scattered":
        at = 0
        for i in range(10):
            # Centred in each tenth, so the last change ends inside the file.
            place = (size // 10) * i + (size // 10 - mib) // 2
            copy(place - at); f.seek(mib, 1); out.write(os.urandom(mib)); at = place + mib
        copy(size - at)
    elif kind == "shifted":
        insert, delete = size // 10, (size * 6) // 10
        copy(insert); out.write(os.urandom(mib)); copy(delete - insert); f.seek(mib, 1)
        copy(size - delete - mib)
    else:  # one byte flipped in the middle
        copy(size // 2); b = f.read(1); out.write(bytes([b[0] ^ 0x40])); copy(size - size // 2 - 1)
