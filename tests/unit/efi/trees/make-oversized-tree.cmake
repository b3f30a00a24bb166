# cmake -DOUT=<file> -P make-oversized-tree.cmake
# Writes the source of a tree that holds a 2 MiB string, too large for the hand-over buffer.
string(REPEAT "q" 2097152 filler)
file(WRITE ${OUT} "/dts-v1/;\n\n/ {\n\tfiller = \"${filler}\";\n};\n")
