#!/usr/bin/env python3
"""The catalogue's bubble sort as its description gives it: REQUEST holds the
direction D on its first line and one key per entry; ANSWER gets the entry
numbers in sorted order. Keys are multiplied by D in 32 bits and compared
unsigned; only a greater left product swaps."""
import sys

lines = open(sys.argv[1]).read().split()
d = int(lines[0])
keys = [int(k) for k in lines[1:]]
order = list(range(len(keys)))
n = len(order)
p = 1
while n >= 2:
    swaps = 0
    for j in range(n - p):
        a = (keys[order[j]] * d) & 0xFFFFFFFF
        b = (keys[order[j + 1]] * d) & 0xFFFFFFFF
        if a > b:
            order[j], order[j + 1] = order[j + 1], order[j]
            swaps += 1
    if p + 1 >= n or swaps == 0:
        break
    p += 1
open(sys.argv[2], "w").write("".join("%d\n" % i for i in order))
