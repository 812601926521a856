<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>vorn::BrandWords</name>
    <message>
        <source>nothing to brand: give the server, the keys or the title</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server must be an http or https address such as https://downloads.example.com, without a query</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server&apos;s address must not hold a user name or password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a public key (base64 of 32 bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no public key in the keys given</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the title must be one line of at most %1 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the values take %1 bytes; the program keeps room for %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a build of DownloadVorn or vorn that can be branded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file holds more than one brand block</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vorn::IndexWords</name>
    <message>
        <source>valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>truncated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bytes after its end</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not an index</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a version this program does not read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a chunking this program does not use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>lengths that do not add up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>chunk records that do not match their group</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vorn::PlayerWords</name>
    <message>
        <source>, retry in %1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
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
    <message>
        <source>paused · %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>checking %1/%n files</source>
        <translation>
            <numerusform>checking %1/%n file</numerusform>
            <numerusform>checking %1/%n files</numerusform>
        </translation>
    </message>
    <message>
        <source>checking the installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>all %n files downloaded</source>
        <translation>
            <numerusform>the file is downloaded</numerusform>
            <numerusform>all %n files downloaded</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: MD5 check failed, deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: MD5 check failed, cannot read the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name cannot be saved (unsafe, or the name of the program&apos;s files); skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>an earlier file of the list has the same name; skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a link or folder of that name is in the way; not overwritten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file is in use by another program</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot write to the save folder: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot open the file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not enough disk space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot write the file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file was moved or deleted while it downloaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot connect to the server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server is not found (its address does not resolve)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot connect to the proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the secure connection failed (certificate or encryption)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection was broken</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection broke before the file was complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the download stalled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server answered %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server did not answer for a long time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server redirected too many times</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server sent too much</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server&apos;s answer is wrong</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot write the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>network error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (attempt %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list is not signed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list&apos;s signature file is damaged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list was not signed with the publisher&apos;s key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list does not match its signature (it may have been tampered with)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list&apos;s signature has expired</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot get the download list: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not enough disk space, %1 more needed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the download list failed its verification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the download list failed its verification: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n files in trouble: </source>
        <translation>
            <numerusform>%n file in trouble: </numerusform>
            <numerusform>%n files in trouble: </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files in trouble (%1): </source>
        <translation>
            <numerusform>%n file in trouble (%1): </numerusform>
            <numerusform>%n files in trouble (%1): </numerusform>
        </translation>
    </message>
    <message>
        <source> and others</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (%1) and others</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>getting the download list…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>loading the notice…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server&apos;s notice is empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the notice cannot be shown: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, </source>
        <comment>between the names of a list of files</comment>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1 and others, %n files</source>
        <translation>
            <numerusform>%1 and others, %n file</numerusform>
            <numerusform>%1 and others, %n files</numerusform>
        </translation>
    </message>
    <message>
        <source>failed the check, deleted, to be downloaded again: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>missing, to be downloaded again: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot be read, not checked: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed the check twice, the files on the server do not match the download list: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The files on the server do not match the download list; downloading again cannot mend that. Please tell the publisher!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>do not match the download list, please tell the publisher: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the name cannot be saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the same name as an earlier file</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n files skipped: </source>
        <translation>
            <numerusform>%n file skipped: </numerusform>
            <numerusform>%n files skipped: </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files skipped (%1): </source>
        <translation>
            <numerusform>%n file skipped (%1): </numerusform>
            <numerusform>%n files skipped (%1): </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files cannot be downloaded, and downloading again cannot mend that. Please tell the publisher!</source>
        <translation>
            <numerusform>%n file cannot be downloaded, and downloading again cannot mend that. Please tell the publisher!</numerusform>
            <numerusform>%n files cannot be downloaded, and downloading again cannot mend that. Please tell the publisher!</numerusform>
        </translation>
    </message>
    <message>
        <source>cannot be downloaded: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Check the %n downloaded files?</source>
        <translation>
            <numerusform>Check the downloaded file?</numerusform>
            <numerusform>Check the %n downloaded files?</numerusform>
        </translation>
    </message>
    <message>
        <source>Files missing: %1. Open the installer anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot be downloaded, please tell the publisher: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the save folder cannot store a file of this name (too long, or characters it does not take); skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server redirected a secure address to an insecure one; refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the address uses a protocol the downloader does not speak; refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry %1 is empty (nothing between two &quot;|&quot;)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; has no MD5 digest (;md5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; has no address before the &quot;;&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n entries of the download list are malformed and skipped: </source>
        <translation>
            <numerusform>%n entry of the download list is malformed and skipped: </numerusform>
            <numerusform>%n entries of the download list are malformed and skipped: </numerusform>
        </translation>
    </message>
    <message>
        <source>MD5 check failed, deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MD5 check failed, cannot read the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the system will not start another thread; waiting, and trying again by itself</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list is older than one already used (an old list may have been served again)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the record of the lists used cannot be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server did not give the mirrors file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the mirrors file is damaged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list&apos;s signature does not cover the mirrors file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the mirrors file does not match the list&apos;s signature (it may have been tampered with)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mirrors not used: %1 (%2); the files come from the list&apos;s own server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its file failed the digest check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it has failed other files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: now from %2 (%3: %4)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n files from the mirror %1</source>
        <translation>
            <numerusform>%n file from the mirror %1</numerusform>
            <numerusform>%n files from the mirror %1</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: fetched once more from %2 (the file changed there while it was fetched, and failed the digest check)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; is not a file&apos;s address (http:// or https:// and a server)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; is longer than %3 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the list is larger than a downloader takes (%1 or %2 entries at most)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n files changed on the server and are fetched again</source>
        <translation>
            <numerusform>%n file changed on the server and is fetched again</numerusform>
            <numerusform>%n files changed on the server and are fetched again</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>the earlier downloads will be continued · %1 downloaded (%n files)</source>
        <translation>
            <numerusform>the earlier download will be continued · %1 downloaded (%n file)</numerusform>
            <numerusform>the earlier downloads will be continued · %1 downloaded (%n files)</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: now from %2, which gives it faster (%3/s, against %4/s from %5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>updating %n files: keeping %1, downloading %2</source>
        <translation>
            <numerusform>updating %n file: keeping %1, downloading %2</numerusform>
            <numerusform>updating %n files: keeping %1, downloading %2</numerusform>
        </translation>
    </message>
    <message>
        <source>updated: kept %1, downloaded %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: MD5 check failed, repairing: only the parts that differ are downloaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: from %2, which gave the files before it faster (%3/s, against %4/s from %5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n files changed on the server and are updated: only what changed is downloaded</source>
        <translation>
            <numerusform>%n file changed on the server and is updated: only what changed is downloaded</numerusform>
            <numerusform>%n files changed on the server and are updated: only what changed is downloaded</numerusform>
        </translation>
    </message>
</context>
</TS>
