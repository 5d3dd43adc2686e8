#!/usr/bin/python3
"""Writes the import benchmark's largest text files, each just under the 64 MiB the import
accepts, into the folder given as the argument: big64.csv (about 1.2 million contacts,
UTF-8, number, name, other contact details, remark) and big64.vcf (about 1 million cards).
"""
import os
import sys

LIMIT = 64 * 1024 * 1024
out = sys.argv[1]


def write(name, first, item):
    size = 0
    with open(os.path.join(out, name), "wb") as f:
        if first:
            f.write(first)
            size += len(first)
        i = 0
        while True:
            data = item(i)
            if size + len(data) > LIMIT:
                break
            f.write(data)
            size += len(data)
            i += 1
    print("%s: %d items, %d bytes" % (name, i, size))


write("big64.csv", "号码,姓名,电话,备注\n".encode(),
      lambda i: ("%d,联系人%d,010-%d,客户%d\n" % (13800000000 + i, i, i, i % 1000)).encode())
write("big64.vcf", None,
      lambda i: ("BEGIN:VCARD\nFN:联系人%d\nTEL:%d\nEND:VCARD\n" % (i, 13800000000 + i)).encode())
