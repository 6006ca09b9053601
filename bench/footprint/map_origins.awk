# Sums the sizes of the code and data sections that a GNU ld map file shows
# as kept in the output, by the archive or object they came from.
#   awk -f map_origins.awk program.map   ->   "BYTES ORIGIN" lines
function hex(s,   i, c, v) {
    v = 0; s = tolower(substr(s, 3))
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
    return v
}
/^Linker script and memory map/ { on = 1; next }
!on { next }
/^ \.[a-zA-Z_.]/ { sec = $1; if (NF >= 4 && $2 ~ /^0x/) { sz = $3; f = $4 } else { pending = 1; next } }
pending && /^ +0x/ { sz = $2; f = $3; pending = 0 }
sz != "" && f != "" {
    if (sec ~ /^\.(text|rodata|data|sdata|init_array|fini_array|gcc_except_table|eh_frame)/) {
        o = f; sub(/\(.*/, "", o); n = split(o, p, "/"); o = p[n]; tot[o] += hex(sz)
    }
    sz = ""; f = ""
}
END { for (o in tot) printf "%d %s\n", tot[o], o }
