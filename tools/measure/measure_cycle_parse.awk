# Turns what tools/measure-cycle's runs left in work/ into its report:
# callgrind's cg.SHORT and cg.LONG, strace -c's st.SHORT and st.LONG, GNU
# time's rss; each figure per cycle is the difference between the two run
# lengths over the difference in cycles. Each target comes from the table
# in the file targets names. With check=1 it exits 1 when a figure is over
# its target; a table it cannot read gives 2.
#
#   awk -v root=R -v work=W -v targets=T -v short=N -v long=M \
#       -v rss_cycles=K -v check=0|1 -f measure_cycle_parse.awk

# callgrind names a file, function or object in full once, with a number
# that stands for it afterwards: "(12) name", later "(12)".
function id(kind, text,   n, rest) {
    if (match(text, /^\([0-9]+\)/)) {
        n = substr(text, 2, RLENGTH - 2)
        rest = substr(text, RLENGTH + 1)
        sub(/^ /, "", rest)
        if (rest != "") names[kind, n] = rest
        return names[kind, n]
    }
    return text
}

function is_sim(f) { return f ~ /^lgu?[A-Z][A-Za-z0-9]*$/ }

function is_alloc(f) {
    return f ~ /^(malloc|calloc|realloc|reallocarray|aligned_alloc)$/ ||
           f ~ /^(memalign|posix_memalign|valloc|pvalloc)$/ ||
           f ~ /^operator new(\[\])?\(/ || f in alloc_stub
}

# One callgrind profile into fig: "own" (self cost of the functions defined
# under app/, oled/ and board/), "sim" (inclusive cost of the calls into
# the lg* functions from outside them), "total", and ("alloc", caller): the
# calls of the allocator from each caller.
function callgrind(file, fig,   line, f, npos, fn, callee, pending, cost, file_of, n, i,
                   self, home, caller, callee_of, count, cost_of, own, sim, dir) {
    split("", names)
    split("", alloc_stub)
    npos = 1
    n = 0
    while ((getline line < file) > 0) {
        if (line ~ /^positions:/) {
            npos = split(line, f, " ") - 1
        } else if (line ~ /^totals:/) {
            split(line, f, " ")
            fig["total"] = f[2]
        } else if (line ~ /^fl=/) {
            file_of = id("fl", substr(line, 4))
        } else if (line ~ /^(fi|fe)=/) {
            id("fl", substr(line, 4))
        } else if (line ~ /^(cfi|cfl)=/) {
            id("fl", substr(line, 5))
        } else if (line ~ /^fn=/) {
            fn = id("fn", substr(line, 4))
            home[fn] = file_of
        } else if (line ~ /^cfn=/) {
            callee = id("fn", substr(line, 5))
        } else if (line ~ /^(ob|cob)=/) {
            id("ob", substr(line, index(line, "=") + 1))
        } else if (line ~ /^calls=/) {
            split(substr(line, 7), f, " ")
            pending = f[1]
        } else if (line ~ /^[0-9+*-]/) {
            cost = split(line, f, " ") > npos ? f[npos + 1] : 0
            if (pending != "") {
                n++
                caller[n] = fn; callee_of[n] = callee; count[n] = pending; cost_of[n] = cost
                # An unnamed caller of the allocator is a linkage stub: its
                # own callers are the ones that allocate.
                if (fn ~ /^0x[0-9a-f]+$/ && is_alloc(callee)) alloc_stub[fn] = 1
                pending = ""
            } else {
                self[fn] += cost
            }
        }
    }
    close(file)
    dir = root "/"
    for (fn in self)
        if (substr(home[fn], 1, length(dir)) == dir &&
            substr(home[fn], length(dir) + 1) ~ /^(app|oled|board)\//)
            own += self[fn]
    for (i = 1; i <= n; i++) {
        if (is_sim(callee_of[i]) && !is_sim(caller[i])) sim += cost_of[i]
        if (is_alloc(callee_of[i]) && !is_alloc(caller[i])) fig["alloc", caller[i]] += count[i]
    }
    fig["own"] = own + 0
    fig["sim"] = sim + 0
    # A program built from another tree has its own code there (its main
    # says where): measured against this one, it would count none and pass.
    if (own == 0) {
        if (home["main"] ~ /\/app\/main\.cpp$/) other = substr(home["main"], 1, length(home["main"]) - length("/app/main.cpp"))
        fail(other != "" ? "the program was built from " other ", not from " root ": run that tree's tools/measure-cycle" \
                         : "no code of " root "/app, oled or board in " file ": a program without line tables, or not this one")
    }
}

# strace -c's table: calls by name.
function syscalls(file, into,   line, f, n) {
    while ((getline line < file) > 0) {
        n = split(line, f, " ")
        if (line ~ /^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && f[n] != "total")
            into[f[n]] = f[4]
    }
    close(file)
}

function fail(why) {
    printf "measure-cycle: %s\n", why > "/dev/stderr"
    exit 2
}

# Lines of "figure limit why", blank lines and # comments between; every
# figure the report judges has one line, and no other figure has any.
function load_targets(file,   line, f, got, known, i, n, k) {
    n = split("own_instructions process_instructions settings_added_instructions " \
              "other_allocations syscalls peak_rss_kib", f, " ")
    for (i = 1; i <= n; i++) known[f[i]] = 1
    while ((got = getline line < file) > 0) {
        if (line ~ /^[ \t]*(#|$)/) continue
        if (split(line, f, " ") < 3 || f[2] !~ /^[0-9]+$/)
            fail(file ": expected a figure, a whole number and the reason: " line)
        if (!(f[1] in known) || f[1] in limit)
            fail(file ": " (f[1] in limit ? "a second target for " : "no such figure: ") f[1])
        limit[f[1]] = f[2] + 0
    }
    if (got < 0) fail("cannot read " file)
    close(file)
    for (k in known)
        if (!(k in limit)) fail(file ": no target for " k)
}

function per(a, b) { return (b - a) / (long - short) }
function num(v) { return v == int(v) ? sprintf("%d", v) : sprintf("%.2f", v) }
function whole(v) { return sprintf("%.0f", v) }
function row(label, value, note) {
    printf "  %-46s %9s%s\n", label, value, note == "" ? "" : "  " note
}
function target(value, figure,   text) {
    text = limit[figure] == 0 ? "target 0" : "target <= " limit[figure]
    if (value <= limit[figure]) return text "  ok"
    failed = 1
    return text "  OVER"
}
function sort(keys, n,   i, j, t) {
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && keys[j - 1] > keys[j]; j--) {
            t = keys[j]; keys[j] = keys[j - 1]; keys[j - 1] = t
        }
}

BEGIN {
    load_targets(targets)
    callgrind(work "/cg." short, s)
    callgrind(work "/cg." long, l)
    own = per(s["own"], l["own"])
    sim = per(s["sim"], l["sim"])
    total = per(s["total"], l["total"])
    libc = total - own - sim
    printf "instructions per cycle (callgrind)\n"
    row("program's own code (app, oled, board)", whole(own), target(own, "own_instructions"))
    row("C library, called by the program", whole(libc), "")
    row("whole process without the simulated board", whole(own + libc),
        target(own + libc, "process_instructions"))
    row("simulated board (inside the lg* calls)", whole(sim), "not a target")
    row("everything", whole(total), "")

    # The same cycle with the panel turned, shifted, at a contrast of its
    # own and with dim hours: what they add to the whole process.
    callgrind(work "/cs." short, ss)
    callgrind(work "/cs." long, sl)
    set_own = per(ss["own"], sl["own"])
    set_process = per(ss["total"], sl["total"]) - per(ss["sim"], sl["sim"])
    added = set_process - (own + libc)
    printf "\nwith rotation, shift, dark hours and contrast set (instructions per cycle)\n"
    row("program's own code (app, oled, board)", whole(set_own), "")
    row("whole process without the simulated board", whole(set_process), "")
    row("added to the whole process by the settings", whole(added),
        target(added, "settings_added_instructions"))

    # The interface query allocates the list it returns and, inside glibc,
    # its netlink receive buffers.
    query = "^(getifaddrs|getifaddrs_internal|__netlink_request)$"
    printf "\nheap allocations per cycle (callgrind: calls of the allocator, by caller)\n"
    n = 0
    for (k in l) {
        split(k, kk, SUBSEP)
        if (kk[1] == "alloc" && per(s[k] + 0, l[k]) != 0) callers[++n] = kk[2]
    }
    sort(callers, n)
    for (i = 1; i <= n; i++) {
        k = "alloc" SUBSEP callers[i]
        v = per(s[k] + 0, l[k])
        inside = callers[i] ~ query
        row("from " callers[i], num(v), inside ? "inside getifaddrs" : "")
        allocs += v
        if (!inside) others += v
    }
    row("total", num(allocs + 0), "")
    row("outside the interface query", num(others + 0), target(others + 0, "other_allocations"))

    syscalls(work "/st." short, a); syscalls(work "/st." long, b)
    printf "\nsystem calls per cycle (strace -c; the sleep scaled down makes the same one call)\n"
    for (name in b) {
        v = per(a[name] + 0, b[name])
        if (v != 0) { made[name] = v; calls += v }
    }
    # In the order a cycle makes them, then anything else.
    n = split("openat read close socket bind getsockname sendto recvmsg write clock_nanosleep", o,
              " ")
    for (i = 1; i <= n; i++)
        if (o[i] in made) { row(o[i], num(made[o[i]]), ""); delete made[o[i]] }
    n = 0
    for (name in made) rest[++n] = name
    sort(rest, n)
    for (i = 1; i <= n; i++) row(rest[i], num(made[rest[i]]), "")
    row("total", num(calls + 0), target(calls + 0, "syscalls"))

    getline rss < (work "/rss")
    split(rss, r, " ")
    printf "\npeak resident memory, %d cycles (GNU time)\n", rss_cycles
    row("maximum resident set size, KiB", r[1], target(r[1], "peak_rss_kib"))
    row("CPU time per cycle, user + system, us", sprintf("%.1f", (r[2] + r[3]) * 1e6 / rss_cycles),
        "not deterministic")

    exit (check && failed) ? 1 : 0
}
