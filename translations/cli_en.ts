<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>vorn::cli::Cli</name>
    <message>
        <source>Print the program&apos;s version and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2
Try &apos;%1 --help&apos;.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Publisher&apos;s server (scheme and host), or its list page; default: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send every request through this proxy (http://host:port, socks5://...); default: the environment&apos;s http_proxy, https_proxy or all_proxy, as curl reads them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hosts to reach without the proxy, separated by commas (&quot;*&quot; for all); default: the environment&apos;s no_proxy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust the certificate authorities in FILE instead of the system&apos;s (a staging server with a certificate of its own).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Seconds to wait for a connection (default: 30 for the files, 10 for the list).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the HTTP exchange (requests and answers&apos; headers) on standard error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server must be an http or https address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--proxy wants an address such as http://proxy.example.com:3128</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--connect-timeout wants a number of seconds above 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download every file and compare its digest.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder for --deep (files stay there and are resumed next time); default: a temporary folder, removed afterwards.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Print only the entries that fail, and the verdict.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (through the proxy %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>list %1: %2%3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>list %1: %n entries
</source>
        <translation>
            <numerusform>list %1: %n entry
</numerusform>
            <numerusform>list %1: %n entries
</numerusform>
        </translation>
    </message>
    <message>
        <source>notice %1: FAIL: %2%3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>notice %1: FAIL: the page is empty
</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>notice %1: ok, %n bytes
</source>
        <translation>
            <numerusform>notice %1: ok, %n byte
</numerusform>
            <numerusform>notice %1: ok, %n bytes
</numerusform>
        </translation>
    </message>
    <message>
        <source>checking %1/%2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n entries fail
</source>
        <translation>
            <numerusform>%1 of %n entry fails
</numerusform>
            <numerusform>%1 of %n entries fail
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, the notice page fails
</source>
        <translation>
            <numerusform>the entry passes, the notice page fails
</numerusform>
            <numerusform>all %n entries pass, the notice page fails
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass
</source>
        <translation>
            <numerusform>the entry passes
</numerusform>
            <numerusform>all %n entries pass
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files complete and verified</source>
        <translation>
            <numerusform>%n file complete and verified</numerusform>
            <numerusform>%n files complete and verified</numerusform>
        </translation>
    </message>
    <message>
        <source>interrupted while loading the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list %1 is refused: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot load the list %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files failed the digest check and were deleted; run vorn get again to fetch them</source>
        <translation>
            <numerusform>%1 of %n file failed the digest check and was deleted; run vorn get again to fetch it</numerusform>
            <numerusform>%1 of %n files failed the digest check and were deleted; run vorn get again to fetch them</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 (gave up after %n retries)</source>
        <translation>
            <numerusform>%1 (gave up after %n retry)</numerusform>
            <numerusform>%1 (gave up after %n retries)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files failed</source>
        <translation>
            <numerusform>%1 of %n file failed</numerusform>
            <numerusform>%1 of %n files failed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>; the other %n are complete (not checked); run vorn get again to fetch the rest</source>
        <translation>
            <numerusform>; the other %n is complete (not checked); run vorn get again to fetch the rest</numerusform>
            <numerusform>; the other %n are complete (not checked); run vorn get again to fetch the rest</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: the installer failed its digest check and was deleted; run vorn get again to fetch it</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n files complete (not checked)</source>
        <translation>
            <numerusform>%n file complete (not checked)</numerusform>
            <numerusform>%n files complete (not checked)</numerusform>
        </translation>
    </message>
    <message>
        <source>cannot start xdg-open to open %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>completed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>already complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>paused at %1 of %2 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed: %1; retry in %2 s (failure %3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>failed: %1; gave up after %n retries</source>
        <translation>
            <numerusform>failed: %1; gave up after %n retry</numerusform>
            <numerusform>failed: %1; gave up after %n retries</numerusform>
        </translation>
    </message>
    <message>
        <source>failed: %1; not retried</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1/%n files</source>
        <translation>
            <numerusform>%1/%n file</numerusform>
            <numerusform>%1/%n files</numerusform>
        </translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>list: %n files from %1</source>
        <translation>
            <numerusform>list: %n file from %1</numerusform>
            <numerusform>list: %n files from %1</numerusform>
        </translation>
    </message>
    <message>
        <source>folder: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>installer: %1 (verified, opened)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>installer: %1 (verified; --open opens it)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>installer: %1 (verified, not opened: %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>done: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>progress: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>digest ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>digest bad, deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>digest not checked, cannot read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>an empty name, &quot;.&quot; or &quot;..&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name holds a path separator</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name holds a control character</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name of their settings file or of the program</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name does not decode to UTF-8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTP %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot connect (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>timed out (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>too many redirects (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>did not complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>malformed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the listed digest &quot;%1&quot; is not 32 lower-case hex digits: no check can pass</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>an earlier entry saves to the same name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the downloaders refuse to save it: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name of the downloaders themselves</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HEAD: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HEAD: no Content-Length</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, and the ranged GET states no length either</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; the size comes from the ranged GET</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ignored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>range: the server ignored it (%1 with the whole file): partial files cannot resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bad</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>range: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>range: %1 bytes for the last %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>download: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unreadable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>download: the file cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MISMATCH</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>digest: the file&apos;s MD5 is %1, the list says %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FAIL: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ok (note: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>range</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>digest</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>verdict</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check the list&apos;s signature with this public key (as vorn keygen printed it; several, comma separated); without it, only whether the list is signed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--key wants a public key as vorn keygen prints it, not &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot create a temporary folder
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot create %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>signature %1: present (give --key to check it)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>signature %1: none (%2); downloaders built with a key refuse this list
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>signature %1: FAIL: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, the list&apos;s signature fails
</source>
        <translation>
            <numerusform>the entry passes, the list&apos;s signature fails
</numerusform>
            <numerusform>all %n entries pass, the list&apos;s signature fails
</numerusform>
        </translation>
    </message>
    <message>
        <source>vorn: unknown command &apos;%1&apos;

</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save folder; default: the SavePath of %1 next to the program, else the current folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip the MD5 check (the installer is still checked before it is opened).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the installer once its digest matched.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Give up after N automatic retries of one file (default: retry until complete).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Seconds between a failure and its retry (default 10; for testing mirrors).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One JSON object per event on standard output.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Say only what went wrong (with --json: no progress events).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The bandwidth of all transfers together, in bytes a second; K, M and G multiply by 1024 (500K, 2M).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At most N transfers at once (default 16, one more each second while the others run).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A transfer that receives fewer than --stall-bytes in this many seconds is ended and retried (default 60).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>See --stall-time (default 1K).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--retries wants a whole number of 0 or more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--retry-interval wants a number of seconds above 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--limit-rate wants bytes a second, such as 500K or 2M</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--jobs wants a whole number of 1 or more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--stall-time wants a number of seconds above 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--stall-bytes wants a byte count, such as 1K</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hashing %1/%2 files, %3 of %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hashed %1 files, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address the files are served from, e.g. https://cdn.example.com/game.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>List the files of the subfolders too.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write the list here instead of standard output.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign the list with this secret key (from vorn keygen); the signature goes beside it, in FILE.sig.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The signature expires after N days (default: never); sign again before then.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder to publish.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>name one folder to publish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--base is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--base must be an http or https address without a query, white space, &apos;|&apos;, &apos;;&apos; or &apos;&quot;&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--sign needs --out: the signature is written beside the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--valid-days wants a whole number of days from 1 to 3650</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--valid-days goes with --sign</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a name that is not UTF-8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>left out: %1: the downloaders refuse to save it (%2)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>left out: %1: saved as %2, like %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>left out: %1: cannot be read
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot write %2: %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>expires %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>never expires</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot use %2: %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: no file to list in %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>files listed: %1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name of a device on Windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name ends in a dot or a space, which Windows drops</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name holds &quot;:&quot;, a stream or a drive on Windows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name holds a character Windows does not allow in a name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name looks like a Windows short name of another file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Makes a key for signing the list page. The secret key is written to FILE, readable by its owner only, and never over an existing file; keep it off the web server. The public key is printed: build the downloaders with it, and sign with &apos;vorn publish --sign FILE&apos;.
Exit codes: 0 the key was written, 1 it could not be, 2 usage error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where to write the secret key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--out FILE names where the secret key goes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>public key: %1
key id: %2
secret key: %3 (keep it private)

Build the downloaders with it:
  cmake -DVORN_PUBLISHER_KEYS=%1 ...
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>refused: a redirect from https to http</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>refused: the address is not http or https</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bad answer: headers that do not parse (a Content-Length that is not one plain byte count, say)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source> (%n malformed entries; %1)</source>
        <translation>
            <numerusform> (%n malformed entry; %1)</numerusform>
            <numerusform> (%n malformed entries; %1)</numerusform>
        </translation>
    </message>
    <message>
        <source>entry %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>; %n malformed entries of the list were skipped</source>
        <translation>
            <numerusform>; %n malformed entry of the list was skipped</numerusform>
            <numerusform>; %n malformed entries of the list were skipped</numerusform>
        </translation>
    </message>
    <message>
        <source>list: %1; skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the SavePath of %1 is neither UTF-8 nor text in the system&apos;s ANSI encoding; save the file as UTF-8, or give --dir</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot load the list&apos;s signature %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send TEXT as the User-Agent of every request (default: DownloadVorn/VERSION).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--user-agent wants text without control characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop the whole run after this many seconds, as Ctrl-C does (the partial files stay; exit 124).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloads every file of the publisher&apos;s list into a folder, resuming partial files, retrying failures, then checks the MD5 digests.
URL is the list page&apos;s address, as --server takes it.
Exit codes: 0 every file complete (and verified), 1 failure (a digest failed, retries ran out, the folder cannot be written), 2 usage error, 3 the list could not be loaded, 124 --max-time passed, 130 interrupted (Ctrl-C), 129 the terminal closed (SIGHUP), 143 terminated (SIGTERM); the partial files stay and the next run resumes them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The list page (instead of --server).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--max-time wants a number of seconds above 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>give the list&apos;s address once: as URL or with --server, not both</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--max-time %1 s passed while loading the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>; the other %n are complete and verified; run vorn get again to fetch the rest</source>
        <translation>
            <numerusform>; the other %n is complete and verified; run vorn get again to fetch the rest</numerusform>
            <numerusform>; the other %n are complete and verified; run vorn get again to fetch the rest</numerusform>
        </translation>
    </message>
    <message>
        <source>a FIFO, not a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a socket, not a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a device, not a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a link to nothing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>left out: %1: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>waiting (%1): %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  verified: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>signature %1: ok, expires %2, no serial (downloaders cannot tell it from an older list)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>signature %1: ok, expires %2, serial %3, product %4
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The list&apos;s serial (default: one more than that of the signature at FILE.sig, or 1); downloaders refuse a list older than one they took.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What the list serves, in its signature: its serials count apart from other products&apos; (default: the base).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--serial wants a whole number from 1 to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--serial goes with --sign</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--product wants a name of 1 to 200 characters, on one line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--product goes with --sign</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2 is not a signature file; give --serial N to sign anyway
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the serial of %2 is the last there is
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>signed with key %1, %2, serial %3 of %4
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prints the serial of the last signed list taken, per key and product: a downloader refuses a list older than that (an old list served again). With --forget, forgets the serials of a key, after a rotation that went wrong; its next list is then taken whatever its serial.
Exit codes: 0 done, 1 the record cannot be read or written, 2 usage error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget the serials of this key (its public key, or its key id).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--forget wants a public key or a key id</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>key %1: %n serials forgotten
</source>
        <translation>
            <numerusform>key %1: %n serial forgotten
</numerusform>
            <numerusform>key %1: %n serials forgotten
</numerusform>
        </translation>
    </message>
    <message>
        <source>record: %1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>key %1, product %2: serial %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes a copy of a DownloadVorn or vorn executable (for Linux or Windows) whose built-in server, publisher keys and window title are the ones given: what the build&apos;s options would set, without building. VORN_SERVER_BASE_URL and VORN_PUBLISHER_KEYS in the environment still win over them. Brand before signing: a Windows signature is taken off the copy, since it no longer matches.
Exit codes: 0 written, 1 the file cannot be read, branded or written, 2 usage error (a malformed or oversize value: nothing is written).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The executable to copy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The branded copy to write.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The publisher&apos;s server, as https://downloads.example.com.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comma-separated public keys (vorn keygen): only lists they signed are taken.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The window&apos;s title.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wants IN and OUT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--server is required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--server is empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--publisher-keys is empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--title is empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OUT must be another file than IN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot read %2: %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2 is too large to be DownloadVorn or vorn
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2: %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: branded for %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2 was signed; the copy&apos;s signature is gone: sign %1 again
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage: vorn COMMAND [options]

Commands:
  get       download the publisher&apos;s list into a folder, resume, check the digests
  publish   write the list page for a folder of files
  doctor    check that a publisher&apos;s server serves the list and the files correctly
  keygen    make a key for signing the list page
  serials   show or forget the serials of the signed lists taken
  brand     copy DownloadVorn or vorn with a publisher&apos;s server, keys and title

&apos;vorn COMMAND --help&apos; describes a command and its exit codes.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another address serving the same files below it, as --base does (repeatable); written beside the list, in FILE.mirrors, and covered by the signature.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--mirror must be an http or https address without a query, white space, &apos;|&apos;, &apos;;&apos; or &apos;&quot;&apos;: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--mirror needs --out: the mirrors are written beside the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot remove the old mirrors file %2: %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>removed the old mirrors file %1 (no --mirror given)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mirrors of %1: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (from %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mirrors: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>size: %1 bytes here, %2 on the list&apos;s server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mirrors %1: FAIL: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>mirror %1: %2 of %n entries fail
</source>
        <translation>
            <numerusform>mirror %1: %2 of %n entry fail
</numerusform>
            <numerusform>mirror %1: %2 of %n entries fail
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>mirror %1: all %n entries pass
</source>
        <translation>
            <numerusform>mirror %1: the %n entry passes
</numerusform>
            <numerusform>mirror %1: all %n entries pass
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, a mirror fails
</source>
        <translation>
            <numerusform>the %n entry passes, a mirror fails
</numerusform>
            <numerusform>all %n entries pass, a mirror fails
</numerusform>
        </translation>
    </message>
    <message>
        <source>Up to N connections for each file of 8 MiB or more, each fetching its own pieces (default 1, at most 16).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--connections wants a whole number from 1 to 16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the publisher allows at most %1 connections for one file
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The most connections a downloader may open for one file on these servers (1 to 16); written beside the list, in FILE.mirrors, and covered by the signature.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--max-connections wants a whole number from 1 to 16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--max-connections needs --out: the cap is written beside the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at most %1 connections for one file from %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server ignores ranges</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server answers ranges wrongly (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1; over one connection: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the answer is larger than the downloaders take</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>left out: %1: its entry is longer than %2 characters, which the downloaders refuse
</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1: the list would be %2 with %n entries, more than a downloader takes (%3 or %4 entries at most); nothing written: publish the files as several lists
</source>
        <translation>
            <numerusform>%1: the list would be %2 with %n entry, more than a downloader takes (%3 or %4 entries at most); nothing written: publish the files as several lists
</numerusform>
            <numerusform>%1: the list would be %2 with %n entries, more than a downloader takes (%3 or %4 entries at most); nothing written: publish the files as several lists
</numerusform>
        </translation>
    </message>
    <message>
        <source>interrupted; %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the partial files stay in %1 and the next vorn get resumes them</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no partial file is left in %1; the next vorn get fetches what is missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--max-time %1 s passed; %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (%1 names a file, not a list page or its server: vorn get takes the list page&apos;s address or the server&apos;s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>asking for the sizes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no index: an update fetches the whole file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index: missing (%1): an update fetches the whole file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index: damaged: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index: not the one the index manifest names</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index: stale: made for another version of the file (publish again)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index: the downloaded file cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index: stale: its chunks are not the file&apos;s (publish again)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checks that the publisher&apos;s server serves the list, the notice page and every listed file the way the downloaders need: the file&apos;s length from HEAD (or, where HEAD gives none, from a ranged GET, with a note), a ranged GET of the last bytes answered 206 with the right Content-Range and no content encoding, redirects that stay on http/https and never leave https, names the downloaders save; with --deep, each whole file downloaded and its MD5 compared with the list. Each chunk index the list names (FILE.indexes) is fetched and checked against its file: missing, damaged or stale (made for another version); with --deep, its chunks against the downloaded file&apos;s. Players&apos; downloaders always trust the system&apos;s certificate authorities.
Exit codes: 0 every check passed, 1 a check failed, 2 usage error, 3 the list could not be loaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>indexes %1: FAIL: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the mirrors file names an index manifest, and it is not served (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>indexes %1: none; an update fetches each changed file whole
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not an index manifest: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the mirrors file does not name it: downloaders do not use it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not the one the mirrors file names</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>names files the list does not: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>indexes %1: %n files
</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, the index manifest fails
</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Write no chunk indexes: updates then fetch a changed file whole.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes the list page for the files of DIR: &quot;URL;md5|URL;md5...&quot;, each URL being the base, &quot;/&quot; and the file&apos;s path below DIR. Files are listed in sorted order; hidden files are left out. Each file of 1 MiB or more gets a chunk index beside it (FILE.vornidx, never listed), from which downloaders update only the chunks that changed; with --out the indexes are named beside the list (FILE.indexes) and covered by its signature. The downloaders save every file by its URL&apos;s last segment into one folder, so a name they would refuse, or two files of one name, are reported and left out, as are names that are not UTF-8, FIFOs, sockets and devices (control characters in reported names are shown as \xNN). With --sign the signature of the list is written beside it (FILE.sig), for downloaders built with the publisher&apos;s key; with --mirror the other servers go beside it too (FILE.mirrors).
Exit codes: 0 every file listed, 1 a file was left out (the others are still listed) or nothing could be listed, 2 usage error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>removed the old index of %1: it is smaller than 1 MiB now
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no index for %1: cannot write %2: %3
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>indexes: %1 files, %2 for %3 (%4 %)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot remove the old %2 %3: %4
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>removed the old %1 %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index manifest</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>completed, %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
