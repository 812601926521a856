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
        <source>Checks that the publisher&apos;s server serves the list, the notice page and every listed file the way the downloaders need: the file&apos;s length from HEAD (or, where HEAD gives none, from a ranged GET, with a note), a ranged GET of the last bytes answered 206 with the right Content-Range and no content encoding, redirects that stay on http/https and never leave https, names the downloaders save; with --deep, each whole file downloaded and its MD5 compared with the list. Players&apos; downloaders always trust the system&apos;s certificate authorities.
Exit codes: 0 every check passed, 1 a check failed, 2 usage error, 3 the list could not be loaded.</source>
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
        <source>interrupted; the partial files stay in %1 and the next vorn get resumes them</source>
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
</context>
</TS>
