<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>vorn::cli::Cli</name>
    <message>
        <source>Print the program&apos;s version and exit.</source>
        <translation>显示程序的版本并退出。</translation>
    </message>
    <message>
        <source>%1: %2
Try &apos;%1 --help&apos;.
</source>
        <translation>%1：%2
请运行“%1 --help”查看用法。
</translation>
    </message>
    <message>
        <source>Publisher&apos;s server (scheme and host), or its list page; default: %1.</source>
        <translation>发布者的服务器（协议和主机），或其下载列表页面；默认：%1。</translation>
    </message>
    <message>
        <source>Send every request through this proxy (http://host:port, socks5://...); default: the environment&apos;s http_proxy, https_proxy or all_proxy, as curl reads them.</source>
        <translation>所有请求都经由此代理（http://主机:端口、socks5://...）；默认：按 curl 的方式读取环境变量 http_proxy、https_proxy 或 all_proxy。</translation>
    </message>
    <message>
        <source>Hosts to reach without the proxy, separated by commas (&quot;*&quot; for all); default: the environment&apos;s no_proxy.</source>
        <translation>不经代理直接访问的主机，以逗号分隔（“*”表示全部）；默认：环境变量 no_proxy。</translation>
    </message>
    <message>
        <source>Trust the certificate authorities in FILE instead of the system&apos;s (a staging server with a certificate of its own).</source>
        <translation>信任 FILE 中的证书颁发机构，而不是系统的（用于自带证书的测试服务器）。</translation>
    </message>
    <message>
        <source>Seconds to wait for a connection (default: 30 for the files, 10 for the list).</source>
        <translation>等待连接的秒数（默认：文件 30 秒，下载列表 10 秒）。</translation>
    </message>
    <message>
        <source>Show the HTTP exchange (requests and answers&apos; headers) on standard error.</source>
        <translation>在标准错误上显示 HTTP 往来（请求和应答的头部）。</translation>
    </message>
    <message>
        <source>the server must be an http or https address</source>
        <translation>服务器必须是 http 或 https 地址</translation>
    </message>
    <message>
        <source>%1 is not a file</source>
        <translation>%1 不是文件</translation>
    </message>
    <message>
        <source>--proxy wants an address such as http://proxy.example.com:3128</source>
        <translation>--proxy 需要一个地址，例如 http://proxy.example.com:3128</translation>
    </message>
    <message>
        <source>--connect-timeout wants a number of seconds above 0</source>
        <translation>--connect-timeout 需要大于 0 的秒数</translation>
    </message>
    <message>
        <source>Download every file and compare its digest.</source>
        <translation>下载每个文件并核对其摘要。</translation>
    </message>
    <message>
        <source>Folder for --deep (files stay there and are resumed next time); default: a temporary folder, removed afterwards.</source>
        <translation>--deep 使用的文件夹（文件保留在其中，下次续传）；默认：临时文件夹，结束后删除。</translation>
    </message>
    <message>
        <source>Print only the entries that fail, and the verdict.</source>
        <translation>只显示未通过的条目和结论。</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>多余的参数“%1”</translation>
    </message>
    <message>
        <source> (through the proxy %1)</source>
        <translation>（经由代理 %1）</translation>
    </message>
    <message>
        <source>list %1: %2%3
</source>
        <translation>下载列表 %1：%2%3
</translation>
    </message>
    <message numerus="yes">
        <source>list %1: %n entries
</source>
        <translation>
            <numerusform>下载列表 %1：%n 个条目
</numerusform>
        </translation>
    </message>
    <message>
        <source>notice %1: FAIL: %2%3
</source>
        <translation>公告 %1：未通过：%2%3
</translation>
    </message>
    <message>
        <source>notice %1: FAIL: the page is empty
</source>
        <translation>公告 %1：未通过：页面是空的
</translation>
    </message>
    <message numerus="yes">
        <source>notice %1: ok, %n bytes
</source>
        <translation>
            <numerusform>公告 %1：正常，%n 字节
</numerusform>
        </translation>
    </message>
    <message>
        <source>checking %1/%2 %3</source>
        <translation>正在检查 %1/%2 %3</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n entries fail
</source>
        <translation>
            <numerusform>%n 个条目中有 %1 个未通过
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, the notice page fails
</source>
        <translation>
            <numerusform>全部 %n 个条目通过，公告页面未通过
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass
</source>
        <translation>
            <numerusform>全部 %n 个条目通过
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files complete and verified</source>
        <translation>
            <numerusform>%n 个文件已完整并通过校验</numerusform>
        </translation>
    </message>
    <message>
        <source>interrupted while loading the list</source>
        <translation>获取下载列表时被中断</translation>
    </message>
    <message>
        <source>the list %1 is refused: %2</source>
        <translation>下载列表 %1 被拒绝：%2</translation>
    </message>
    <message>
        <source>cannot load the list %1: %2</source>
        <translation>无法获取下载列表 %1：%2</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files failed the digest check and were deleted; run vorn get again to fetch them</source>
        <translation>
            <numerusform>%n 个文件中有 %1 个未通过校验，已删除；再次运行 vorn get 重新下载</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 (gave up after %n retries)</source>
        <translation>
            <numerusform>%1（重试 %n 次后放弃）</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of %n files failed</source>
        <translation>
            <numerusform>%n 个文件中有 %1 个失败</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>; the other %n are complete (not checked); run vorn get again to fetch the rest</source>
        <translation>
            <numerusform>；其余 %n 个已完整（未校验）；再次运行 vorn get 下载剩下的文件</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: the installer failed its digest check and was deleted; run vorn get again to fetch it</source>
        <translation>%1：安装程序未通过校验，已删除；再次运行 vorn get 重新下载</translation>
    </message>
    <message numerus="yes">
        <source>%n files complete (not checked)</source>
        <translation>
            <numerusform>%n 个文件已完整（未校验）</numerusform>
        </translation>
    </message>
    <message>
        <source>cannot start xdg-open to open %1</source>
        <translation>无法启动 xdg-open 打开 %1</translation>
    </message>
    <message>
        <source>completed</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>already complete</source>
        <translation>早已完整</translation>
    </message>
    <message>
        <source>paused at %1 of %2 bytes</source>
        <translation>已暂停，%2 字节中已有 %1 字节</translation>
    </message>
    <message>
        <source>failed: %1; retry in %2 s (failure %3)</source>
        <translation>失败：%1；%2 秒后重试（第 %3 次失败）</translation>
    </message>
    <message numerus="yes">
        <source>failed: %1; gave up after %n retries</source>
        <translation>
            <numerusform>失败：%1；重试 %n 次后放弃</numerusform>
        </translation>
    </message>
    <message>
        <source>failed: %1; not retried</source>
        <translation>失败：%1；不再重试</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message numerus="yes">
        <source>%1/%n files</source>
        <translation>
            <numerusform>%1/%n 个文件</numerusform>
        </translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>剩余 %1</translation>
    </message>
    <message numerus="yes">
        <source>list: %n files from %1</source>
        <translation>
            <numerusform>下载列表：%n 个文件，来自 %1</numerusform>
        </translation>
    </message>
    <message>
        <source>folder: %1</source>
        <translation>保存目录：%1</translation>
    </message>
    <message>
        <source>installer: %1 (verified, opened)</source>
        <translation>安装程序：%1（已校验，已打开）</translation>
    </message>
    <message>
        <source>installer: %1 (verified; --open opens it)</source>
        <translation>安装程序：%1（已校验；加 --open 可打开）</translation>
    </message>
    <message>
        <source>installer: %1 (verified, not opened: %2)</source>
        <translation>安装程序：%1（已校验，未打开：%2）</translation>
    </message>
    <message>
        <source>done: %1</source>
        <translation>结束：%1</translation>
    </message>
    <message>
        <source>  %1: %2</source>
        <translation>  %1：%2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>progress: %1</source>
        <translation>进度：%1</translation>
    </message>
    <message>
        <source>digest ok</source>
        <translation>校验通过</translation>
    </message>
    <message>
        <source>digest bad, deleted</source>
        <translation>校验失败，已删除</translation>
    </message>
    <message>
        <source>digest not checked, cannot read</source>
        <translation>未校验，无法读取</translation>
    </message>
    <message>
        <source>an empty name, &quot;.&quot; or &quot;..&quot;</source>
        <translation>空文件名、“.”或“..”</translation>
    </message>
    <message>
        <source>the name holds a path separator</source>
        <translation>文件名含有路径分隔符</translation>
    </message>
    <message>
        <source>the name holds a control character</source>
        <translation>文件名含有控制字符</translation>
    </message>
    <message>
        <source>the name of their settings file or of the program</source>
        <translation>与下载器的设置文件或程序同名</translation>
    </message>
    <message>
        <source>the name does not decode to UTF-8</source>
        <translation>文件名解码后不是 UTF-8</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>HTTP %1</source>
        <translation>HTTP %1</translation>
    </message>
    <message>
        <source>cannot connect (%1)</source>
        <translation>无法连接（%1）</translation>
    </message>
    <message>
        <source>timed out (%1)</source>
        <translation>超时（%1）</translation>
    </message>
    <message>
        <source>too many redirects (%1)</source>
        <translation>重定向过多（%1）</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>did not complete</source>
        <translation>没有完成</translation>
    </message>
    <message>
        <source> (</source>
        <translation>（</translation>
    </message>
    <message>
        <source>malformed</source>
        <translation>格式错误</translation>
    </message>
    <message>
        <source>the listed digest &quot;%1&quot; is not 32 lower-case hex digits: no check can pass</source>
        <translation>列表中的摘要“%1”不是 32 位小写十六进制数字：校验不可能通过</translation>
    </message>
    <message>
        <source>an earlier entry saves to the same name</source>
        <translation>列表中前面的条目保存为同一文件名</translation>
    </message>
    <message>
        <source>the downloaders refuse to save it: </source>
        <translation>下载器拒绝保存：</translation>
    </message>
    <message>
        <source>the name of the downloaders themselves</source>
        <translation>与下载器程序同名</translation>
    </message>
    <message>
        <source>HEAD: </source>
        <translation>HEAD：</translation>
    </message>
    <message>
        <source>HEAD: no Content-Length</source>
        <translation>HEAD：没有 Content-Length</translation>
    </message>
    <message>
        <source>, and the ranged GET states no length either</source>
        <translation>，带范围的 GET 也没有给出长度</translation>
    </message>
    <message>
        <source>; the size comes from the ranged GET</source>
        <translation>；大小取自带范围的 GET</translation>
    </message>
    <message>
        <source>empty</source>
        <translation>空</translation>
    </message>
    <message>
        <source>ignored</source>
        <translation>被忽略</translation>
    </message>
    <message>
        <source>range: the server ignored it (%1 with the whole file): partial files cannot resume</source>
        <translation>范围：服务器忽略了它（以 %1 返回整个文件）：未下完的文件无法续传</translation>
    </message>
    <message>
        <source>bad</source>
        <translation>有误</translation>
    </message>
    <message>
        <source>range: </source>
        <translation>范围：</translation>
    </message>
    <message>
        <source>short</source>
        <translation>不足</translation>
    </message>
    <message>
        <source>range: %1 bytes for the last %2</source>
        <translation>范围：最后 %2 字节只收到 %1 字节</translation>
    </message>
    <message>
        <source>no file</source>
        <translation>无文件</translation>
    </message>
    <message>
        <source>download: </source>
        <translation>下载：</translation>
    </message>
    <message>
        <source>unreadable</source>
        <translation>无法读取</translation>
    </message>
    <message>
        <source>download: the file cannot be read</source>
        <translation>下载：无法读取文件</translation>
    </message>
    <message>
        <source>MISMATCH</source>
        <translation>不符</translation>
    </message>
    <message>
        <source>digest: the file&apos;s MD5 is %1, the list says %2</source>
        <translation>摘要：文件的 MD5 是 %1，列表中是 %2</translation>
    </message>
    <message>
        <source>match</source>
        <translation>相符</translation>
    </message>
    <message>
        <source>FAIL: </source>
        <translation>未通过：</translation>
    </message>
    <message>
        <source>; </source>
        <translation>；</translation>
    </message>
    <message>
        <source>ok (note: </source>
        <translation>正常（注意：</translation>
    </message>
    <message>
        <source>entry</source>
        <translation>条目</translation>
    </message>
    <message>
        <source>size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>range</source>
        <translation>范围</translation>
    </message>
    <message>
        <source>digest</source>
        <translation>摘要</translation>
    </message>
    <message>
        <source>verdict</source>
        <translation>结论</translation>
    </message>
    <message>
        <source>Check the list&apos;s signature with this public key (as vorn keygen printed it; several, comma separated); without it, only whether the list is signed.</source>
        <translation>用此公钥检查下载列表的签名（即 vorn keygen 显示的公钥；多个时以逗号分隔）；不给时只检查列表是否有签名。</translation>
    </message>
    <message>
        <source>--key wants a public key as vorn keygen prints it, not &apos;%1&apos;</source>
        <translation>--key 需要 vorn keygen 显示的公钥，而不是“%1”</translation>
    </message>
    <message>
        <source>%1: cannot create a temporary folder
</source>
        <translation>%1：无法创建临时文件夹
</translation>
    </message>
    <message>
        <source>%1: cannot create %2
</source>
        <translation>%1：无法创建 %2
</translation>
    </message>
    <message>
        <source>signature %1: present (give --key to check it)
</source>
        <translation>签名 %1：存在（加 --key 可检查）
</translation>
    </message>
    <message>
        <source>signature %1: none (%2); downloaders built with a key refuse this list
</source>
        <translation>签名 %1：没有（%2）；内置公钥的下载器会拒绝此列表
</translation>
    </message>
    <message>
        <source>signature %1: FAIL: %2
</source>
        <translation>签名 %1：未通过：%2
</translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, the list&apos;s signature fails
</source>
        <translation>
            <numerusform>全部 %n 个条目通过，下载列表的签名未通过
</numerusform>
        </translation>
    </message>
    <message>
        <source>vorn: unknown command &apos;%1&apos;

</source>
        <translation>vorn：未知命令“%1”

</translation>
    </message>
    <message>
        <source>Save folder; default: the SavePath of %1 next to the program, else the current folder.</source>
        <translation>保存目录；默认：程序旁 %1 中的 SavePath，没有则为当前文件夹。</translation>
    </message>
    <message>
        <source>Skip the MD5 check (the installer is still checked before it is opened).</source>
        <translation>跳过 MD5 校验（安装程序在打开前仍会校验）。</translation>
    </message>
    <message>
        <source>Open the installer once its digest matched.</source>
        <translation>安装程序通过校验后将其打开。</translation>
    </message>
    <message>
        <source>Give up after N automatic retries of one file (default: retry until complete).</source>
        <translation>一个文件自动重试 N 次后放弃（默认：一直重试直到完成）。</translation>
    </message>
    <message>
        <source>Seconds between a failure and its retry (default 10; for testing mirrors).</source>
        <translation>失败到重试之间的秒数（默认 10；用于测试镜像）。</translation>
    </message>
    <message>
        <source>One JSON object per event on standard output.</source>
        <translation>在标准输出上每个事件输出一个 JSON 对象。</translation>
    </message>
    <message>
        <source>Say only what went wrong (with --json: no progress events).</source>
        <translation>只报告出错的情况（与 --json 一起时：不输出进度事件）。</translation>
    </message>
    <message>
        <source>The bandwidth of all transfers together, in bytes a second; K, M and G multiply by 1024 (500K, 2M).</source>
        <translation>所有传输合计的带宽，单位为字节每秒；K、M、G 表示乘以 1024（500K、2M）。</translation>
    </message>
    <message>
        <source>At most N transfers at once (default 16, one more each second while the others run).</source>
        <translation>同时最多 N 个传输（默认 16 个，在其他传输进行时每秒多启动一个）。</translation>
    </message>
    <message>
        <source>A transfer that receives fewer than --stall-bytes in this many seconds is ended and retried (default 60).</source>
        <translation>在这么多秒内收到少于 --stall-bytes 的传输会被结束并重试（默认 60）。</translation>
    </message>
    <message>
        <source>See --stall-time (default 1K).</source>
        <translation>见 --stall-time（默认 1K）。</translation>
    </message>
    <message>
        <source>--retries wants a whole number of 0 or more</source>
        <translation>--retries 需要 0 或更大的整数</translation>
    </message>
    <message>
        <source>--retry-interval wants a number of seconds above 0</source>
        <translation>--retry-interval 需要大于 0 的秒数</translation>
    </message>
    <message>
        <source>--limit-rate wants bytes a second, such as 500K or 2M</source>
        <translation>--limit-rate 需要每秒字节数，例如 500K 或 2M</translation>
    </message>
    <message>
        <source>--jobs wants a whole number of 1 or more</source>
        <translation>--jobs 需要 1 或更大的整数</translation>
    </message>
    <message>
        <source>--stall-time wants a number of seconds above 0</source>
        <translation>--stall-time 需要大于 0 的秒数</translation>
    </message>
    <message>
        <source>--stall-bytes wants a byte count, such as 1K</source>
        <translation>--stall-bytes 需要字节数，例如 1K</translation>
    </message>
    <message>
        <source>hashing %1/%2 files, %3 of %4</source>
        <translation>正在计算摘要 %1/%2 个文件，%4 中的 %3</translation>
    </message>
    <message>
        <source>hashed %1 files, %2</source>
        <translation>已计算 %1 个文件的摘要，%2</translation>
    </message>
    <message>
        <source>Address the files are served from, e.g. https://cdn.example.com/game.</source>
        <translation>提供文件的地址，例如 https://cdn.example.com/game。</translation>
    </message>
    <message>
        <source>List the files of the subfolders too.</source>
        <translation>也列出子文件夹中的文件。</translation>
    </message>
    <message>
        <source>Write the list here instead of standard output.</source>
        <translation>把下载列表写到这里，而不是标准输出。</translation>
    </message>
    <message>
        <source>Sign the list with this secret key (from vorn keygen); the signature goes beside it, in FILE.sig.</source>
        <translation>用此私钥（来自 vorn keygen）签名下载列表；签名写在其旁边的 FILE.sig 中。</translation>
    </message>
    <message>
        <source>The signature expires after N days (default: never); sign again before then.</source>
        <translation>签名在 N 天后到期（默认：永不到期）；请在到期前重新签名。</translation>
    </message>
    <message>
        <source>Folder to publish.</source>
        <translation>要发布的文件夹。</translation>
    </message>
    <message>
        <source>name one folder to publish</source>
        <translation>请指定一个要发布的文件夹</translation>
    </message>
    <message>
        <source>--base is required</source>
        <translation>必须给出 --base</translation>
    </message>
    <message>
        <source>--base must be an http or https address without a query, white space, &apos;|&apos;, &apos;;&apos; or &apos;&quot;&apos;</source>
        <translation>--base 必须是 http 或 https 地址，且不含查询、空白、“|”、“;”或“&quot;”</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 不是文件夹</translation>
    </message>
    <message>
        <source>--sign needs --out: the signature is written beside the list</source>
        <translation>--sign 需要 --out：签名写在下载列表旁边</translation>
    </message>
    <message>
        <source>--valid-days wants a whole number of days from 1 to 3650</source>
        <translation>--valid-days 需要 1 到 3650 之间的整数天数</translation>
    </message>
    <message>
        <source>--valid-days goes with --sign</source>
        <translation>--valid-days 须与 --sign 一起使用</translation>
    </message>
    <message>
        <source>a name that is not UTF-8</source>
        <translation>文件名不是 UTF-8</translation>
    </message>
    <message>
        <source>left out: %1: the downloaders refuse to save it (%2)
</source>
        <translation>未列入：%1：下载器拒绝保存（%2）
</translation>
    </message>
    <message>
        <source>left out: %1: saved as %2, like %3
</source>
        <translation>未列入：%1：与 %3 一样保存为 %2
</translation>
    </message>
    <message>
        <source>left out: %1: cannot be read
</source>
        <translation>未列入：%1：无法读取
</translation>
    </message>
    <message>
        <source>%1: cannot write %2: %3
</source>
        <translation>%1：无法写入 %2：%3
</translation>
    </message>
    <message>
        <source>expires %1</source>
        <translation>%1 到期</translation>
    </message>
    <message>
        <source>never expires</source>
        <translation>永不到期</translation>
    </message>
    <message>
        <source>%1: cannot use %2: %3
</source>
        <translation>%1：无法使用 %2：%3
</translation>
    </message>
    <message>
        <source>%1: no file to list in %2
</source>
        <translation>%1：%2 中没有可列出的文件
</translation>
    </message>
    <message>
        <source>files listed: %1
</source>
        <translation>已列出文件：%1
</translation>
    </message>
    <message>
        <source>the name of a device on Windows</source>
        <translation>Windows 的设备名</translation>
    </message>
    <message>
        <source>the name ends in a dot or a space, which Windows drops</source>
        <translation>文件名以句点或空格结尾，Windows 会将其去掉</translation>
    </message>
    <message>
        <source>the name holds &quot;:&quot;, a stream or a drive on Windows</source>
        <translation>文件名含有“:”，在 Windows 上表示数据流或驱动器</translation>
    </message>
    <message>
        <source>the name holds a character Windows does not allow in a name</source>
        <translation>文件名含有 Windows 不允许用于文件名的字符</translation>
    </message>
    <message>
        <source>the name looks like a Windows short name of another file</source>
        <translation>文件名形似另一个文件在 Windows 上的短文件名</translation>
    </message>
    <message>
        <source>Makes a key for signing the list page. The secret key is written to FILE, readable by its owner only, and never over an existing file; keep it off the web server. The public key is printed: build the downloaders with it, and sign with &apos;vorn publish --sign FILE&apos;.
Exit codes: 0 the key was written, 1 it could not be, 2 usage error.</source>
        <translation>生成用于签名下载列表的密钥。私钥写入 FILE，只有其所有者可读，且绝不覆盖已有文件；请勿把它放在网站服务器上。公钥会显示出来：用它构建下载器，并用“vorn publish --sign FILE”签名。
退出码：0 密钥已写出，1 无法写出，2 用法错误。</translation>
    </message>
    <message>
        <source>Where to write the secret key.</source>
        <translation>私钥的写入位置。</translation>
    </message>
    <message>
        <source>--out FILE names where the secret key goes</source>
        <translation>需要用 --out FILE 指定私钥的写入位置</translation>
    </message>
    <message>
        <source>public key: %1
key id: %2
secret key: %3 (keep it private)

Build the downloaders with it:
  cmake -DVORN_PUBLISHER_KEYS=%1 ...
</source>
        <translation>公钥：%1
密钥 ID：%2
私钥：%3（请妥善保密）

用它构建下载器：
  cmake -DVORN_PUBLISHER_KEYS=%1 ...
</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>the SavePath of %1 is neither UTF-8 nor text in the system&apos;s ANSI encoding; save the file as UTF-8, or give --dir</source>
        <translation>%1 的 SavePath 既不是 UTF-8，也不是系统 ANSI 编码的文字；请将该文件另存为 UTF-8，或使用 --dir</translation>
    </message>
    <message>
        <source>refused: a redirect from https to http</source>
        <translation>已拒绝：从 https 重定向到 http</translation>
    </message>
    <message>
        <source>refused: the address is not http or https</source>
        <translation>已拒绝：地址不是 http 或 https</translation>
    </message>
    <message>
        <source>bad answer: headers that do not parse (a Content-Length that is not one plain byte count, say)</source>
        <translation>应答有误：无法解析的头部（例如不是单个纯数字字节数的 Content-Length）</translation>
    </message>
    <message numerus="yes">
        <source> (%n malformed entries; %1)</source>
        <translation>
            <numerusform>（%n 项格式错误；%1）</numerusform>
        </translation>
    </message>
    <message>
        <source>entry %1</source>
        <translation>第 %1 项</translation>
    </message>
    <message numerus="yes">
        <source>; %n malformed entries of the list were skipped</source>
        <translation>
            <numerusform>；下载列表中 %n 项格式错误，已跳过</numerusform>
        </translation>
    </message>
    <message>
        <source>list: %1; skipped</source>
        <translation>下载列表：%1，已跳过</translation>
    </message>
    <message>
        <source>cannot load the list&apos;s signature %1: %2</source>
        <translation>无法获取下载列表的签名 %1：%2</translation>
    </message>
    <message>
        <source>Send TEXT as the User-Agent of every request (default: DownloadVorn/VERSION).</source>
        <translation>每个请求以 TEXT 作为 User-Agent 发送（默认：DownloadVorn/版本号）。</translation>
    </message>
    <message>
        <source>--user-agent wants text without control characters</source>
        <translation>--user-agent 的值不能含控制字符</translation>
    </message>
    <message>
        <source>Stop the whole run after this many seconds, as Ctrl-C does (the partial files stay; exit 124).</source>
        <translation>整个运行超过这么多秒后停止，与 Ctrl-C 相同（未下完的文件保留；退出码 124）。</translation>
    </message>
    <message>
        <source>Downloads every file of the publisher&apos;s list into a folder, resuming partial files, retrying failures, then checks the MD5 digests.
URL is the list page&apos;s address, as --server takes it.
Exit codes: 0 every file complete (and verified), 1 failure (a digest failed, retries ran out, the folder cannot be written), 2 usage error, 3 the list could not be loaded, 124 --max-time passed, 130 interrupted (Ctrl-C), 129 the terminal closed (SIGHUP), 143 terminated (SIGTERM); the partial files stay and the next run resumes them.</source>
        <translation>把发布者列表中的每个文件下载到一个文件夹，续传未下完的文件，失败后重试，然后校验 MD5 摘要。
URL 是下载列表页面的地址，与 --server 的用法相同。
退出码：0 全部文件完整（并通过校验），1 失败（有文件未通过校验、重试次数用完、无法写入保存目录），2 用法错误，3 无法获取下载列表，124 超过 --max-time，130 被中断（Ctrl-C），129 终端已关闭（SIGHUP），143 被终止（SIGTERM）；未下完的文件保留，下次运行继续下载。</translation>
    </message>
    <message>
        <source>The list page (instead of --server).</source>
        <translation>下载列表页面（代替 --server）。</translation>
    </message>
    <message>
        <source>--max-time wants a number of seconds above 0</source>
        <translation>--max-time 需要大于 0 的秒数</translation>
    </message>
    <message>
        <source>give the list&apos;s address once: as URL or with --server, not both</source>
        <translation>下载列表地址只能给一次：用 URL 参数或 --server，不能两者都用</translation>
    </message>
    <message>
        <source>--max-time %1 s passed while loading the list</source>
        <translation>获取下载列表时已超过 --max-time %1 秒</translation>
    </message>
    <message numerus="yes">
        <source>; the other %n are complete and verified; run vorn get again to fetch the rest</source>
        <translation>
            <numerusform>；其余 %n 个已完整并通过校验；再次运行 vorn get 下载剩下的文件</numerusform>
        </translation>
    </message>
    <message>
        <source>a FIFO, not a file</source>
        <translation>是 FIFO，不是文件</translation>
    </message>
    <message>
        <source>a socket, not a file</source>
        <translation>是套接字，不是文件</translation>
    </message>
    <message>
        <source>a device, not a file</source>
        <translation>是设备，不是文件</translation>
    </message>
    <message>
        <source>a link to nothing</source>
        <translation>是指向不存在目标的链接</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>left out: %1: %2
</source>
        <translation>未列入：%1：%2
</translation>
    </message>
    <message>
        <source>waiting (%1): %2</source>
        <translation>等待中（%1）：%2</translation>
    </message>
    <message>
        <source>  verified: %1</source>
        <translation>  已通过校验：%1</translation>
    </message>
    <message>
        <source>signature %1: ok, expires %2, no serial (downloaders cannot tell it from an older list)
</source>
        <translation>签名 %1：正常，%2 到期，没有序号（下载器无法将它与更旧的列表区分）
</translation>
    </message>
    <message>
        <source>signature %1: ok, expires %2, serial %3, product %4
</source>
        <translation>签名 %1：正常，%2 到期，序号 %3，产品 %4
</translation>
    </message>
    <message>
        <source>The list&apos;s serial (default: one more than that of the signature at FILE.sig, or 1); downloaders refuse a list older than one they took.</source>
        <translation>列表的序号（默认：FILE.sig 中已有签名的序号加一，没有则为 1）；下载器拒绝比已接受的列表更旧的列表。</translation>
    </message>
    <message>
        <source>What the list serves, in its signature: its serials count apart from other products&apos; (default: the base).</source>
        <translation>列表所属的产品，写入签名：不同产品的序号各自计数（默认：--base 的地址）。</translation>
    </message>
    <message>
        <source>--serial wants a whole number from 1 to %1</source>
        <translation>--serial 需要 1 到 %1 之间的整数</translation>
    </message>
    <message>
        <source>--serial goes with --sign</source>
        <translation>--serial 须与 --sign 一起使用</translation>
    </message>
    <message>
        <source>--product wants a name of 1 to 200 characters, on one line</source>
        <translation>--product 需要 1 到 200 个字符的单行名称</translation>
    </message>
    <message>
        <source>--product goes with --sign</source>
        <translation>--product 须与 --sign 一起使用</translation>
    </message>
    <message>
        <source>%1: %2 is not a signature file; give --serial N to sign anyway
</source>
        <translation>%1：%2 不是签名文件；如仍要签名，请用 --serial N 指定序号
</translation>
    </message>
    <message>
        <source>%1: the serial of %2 is the last there is
</source>
        <translation>%1：%2 的序号已是最大值
</translation>
    </message>
    <message>
        <source>signed with key %1, %2, serial %3 of %4
</source>
        <translation>已用密钥 %1 签名，%2，%4 的序号 %3
</translation>
    </message>
    <message>
        <source>Prints the serial of the last signed list taken, per key and product: a downloader refuses a list older than that (an old list served again). With --forget, forgets the serials of a key, after a rotation that went wrong; its next list is then taken whatever its serial.
Exit codes: 0 done, 1 the record cannot be read or written, 2 usage error.</source>
        <translation>按密钥和产品显示最近接受的签名列表的序号：下载器拒绝比它更旧的列表（被重新提供的旧列表）。使用 --forget 时，忘记某个密钥的序号（用于密钥轮换出错之后）；此后该密钥的下一个列表无论序号如何都会被接受。
退出码：0 完成，1 记录无法读取或写入，2 用法错误。</translation>
    </message>
    <message>
        <source>Forget the serials of this key (its public key, or its key id).</source>
        <translation>忘记此密钥的序号（公钥或密钥 ID）。</translation>
    </message>
    <message>
        <source>--forget wants a public key or a key id</source>
        <translation>--forget 需要公钥或密钥 ID</translation>
    </message>
    <message>
        <source>%1: %2
</source>
        <translation>%1：%2
</translation>
    </message>
    <message numerus="yes">
        <source>key %1: %n serials forgotten
</source>
        <translation>
            <numerusform>密钥 %1：已忘记 %n 个序号
</numerusform>
        </translation>
    </message>
    <message>
        <source>record: %1
</source>
        <translation>记录：%1
</translation>
    </message>
    <message>
        <source>key %1, product %2: serial %3
</source>
        <translation>密钥 %1，产品 %2：序号 %3
</translation>
    </message>
    <message>
        <source>Writes a copy of a DownloadVorn or vorn executable (for Linux or Windows) whose built-in server, publisher keys and window title are the ones given: what the build&apos;s options would set, without building. VORN_SERVER_BASE_URL and VORN_PUBLISHER_KEYS in the environment still win over them. Brand before signing: a Windows signature is taken off the copy, since it no longer matches.
Exit codes: 0 written, 1 the file cannot be read, branded or written, 2 usage error (a malformed or oversize value: nothing is written).</source>
        <translation>写出 DownloadVorn 或 vorn 可执行文件（Linux 或 Windows 版）的副本，其内置的服务器、发布者公钥和窗口标题为给出的值：即构建选项所设的内容，无需重新构建。环境变量 VORN_SERVER_BASE_URL 和 VORN_PUBLISHER_KEYS 仍然优先。请先写入品牌信息再签名：副本上的 Windows 签名会被去掉，因为它已不再匹配。
退出码：0 已写出，1 文件无法读取、写入品牌信息或写出，2 用法错误（值格式错误或过长：不写出任何文件）。</translation>
    </message>
    <message>
        <source>The executable to copy.</source>
        <translation>要复制的可执行文件。</translation>
    </message>
    <message>
        <source>The branded copy to write.</source>
        <translation>要写出的品牌副本。</translation>
    </message>
    <message>
        <source>The publisher&apos;s server, as https://downloads.example.com.</source>
        <translation>发布者的服务器，如 https://downloads.example.com。</translation>
    </message>
    <message>
        <source>Comma-separated public keys (vorn keygen): only lists they signed are taken.</source>
        <translation>以逗号分隔的公钥（vorn keygen）：只接受由它们签名的列表。</translation>
    </message>
    <message>
        <source>The window&apos;s title.</source>
        <translation>窗口的标题。</translation>
    </message>
    <message>
        <source>wants IN and OUT</source>
        <translation>需要 IN 和 OUT</translation>
    </message>
    <message>
        <source>--server is required</source>
        <translation>必须给出 --server</translation>
    </message>
    <message>
        <source>--server is empty</source>
        <translation>--server 为空</translation>
    </message>
    <message>
        <source>--publisher-keys is empty</source>
        <translation>--publisher-keys 为空</translation>
    </message>
    <message>
        <source>--title is empty</source>
        <translation>--title 为空</translation>
    </message>
    <message>
        <source>OUT must be another file than IN</source>
        <translation>OUT 必须是与 IN 不同的文件</translation>
    </message>
    <message>
        <source>%1: cannot read %2: %3
</source>
        <translation>%1：无法读取 %2：%3
</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>它是文件夹</translation>
    </message>
    <message>
        <source>%1: %2 is too large to be DownloadVorn or vorn
</source>
        <translation>%1：%2 太大，不是 DownloadVorn 或 vorn
</translation>
    </message>
    <message>
        <source>%1: %2: %3
</source>
        <translation>%1：%2：%3
</translation>
    </message>
    <message>
        <source>%1: branded for %2
</source>
        <translation>%1：已设为 %2 的品牌版本
</translation>
    </message>
    <message>
        <source>%1: %2 was signed; the copy&apos;s signature is gone: sign %1 again
</source>
        <translation>%1：%2 原有签名，副本的签名已失效：请重新为 %1 签名
</translation>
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
        <translation>用法：vorn 命令 [选项]

命令：
  get       把发布者列表中的文件下载到一个文件夹，可续传，并校验摘要
  publish   为一个文件夹中的文件写出下载列表页面
  doctor    检查发布者的服务器是否正确提供下载列表和文件
  keygen    生成用于签名下载列表的密钥
  serials   显示或忘记已接受的签名列表的序号
  brand     复制 DownloadVorn 或 vorn，写入发布者的服务器、公钥和标题

“vorn 命令 --help”说明各命令及其退出码。
</translation>
    </message>
    <message>
        <source>Another address serving the same files below it, as --base does (repeatable); written beside the list, in FILE.mirrors, and covered by the signature.</source>
        <translation>另一个在其下提供同样文件的地址，与 --base 相同（可重复）；写在列表旁的 FILE.mirrors 中，并由签名涵盖。</translation>
    </message>
    <message>
        <source>--mirror must be an http or https address without a query, white space, &apos;|&apos;, &apos;;&apos; or &apos;&quot;&apos;: %1</source>
        <translation>--mirror 必须是 http 或 https 地址，不含查询、空白、“|”、“;”或“&quot;”：%1</translation>
    </message>
    <message>
        <source>--mirror needs --out: the mirrors are written beside the list</source>
        <translation>--mirror 需要 --out：镜像写在列表旁</translation>
    </message>
    <message>
        <source>%1: cannot remove the old mirrors file %2: %3
</source>
        <translation>%1：无法删除旧的镜像文件 %2：%3
</translation>
    </message>
    <message>
        <source>removed the old mirrors file %1 (no --mirror given)
</source>
        <translation>已删除旧的镜像文件 %1（未给出 --mirror）
</translation>
    </message>
    <message>
        <source>mirrors of %1: %2
</source>
        <translation>%1 的镜像：%2
</translation>
    </message>
    <message>
        <source>%1 (from %2)</source>
        <translation>%1（来自 %2）</translation>
    </message>
    <message>
        <source>mirrors: %1</source>
        <translation>镜像：%1</translation>
    </message>
    <message>
        <source>size: %1 bytes here, %2 on the list&apos;s server</source>
        <translation>大小：此处 %1 字节，列表的服务器上 %2 字节</translation>
    </message>
    <message>
        <source>mirrors %1: FAIL: %2
</source>
        <translation>镜像 %1：失败：%2
</translation>
    </message>
    <message numerus="yes">
        <source>mirror %1: %2 of %n entries fail
</source>
        <translation>
            <numerusform>镜像 %1：%n 个条目中 %2 个未通过
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>mirror %1: all %n entries pass
</source>
        <translation>
            <numerusform>镜像 %1：全部 %n 个条目通过
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, a mirror fails
</source>
        <translation>
            <numerusform>全部 %n 个条目通过，镜像未通过
</numerusform>
        </translation>
    </message>
    <message>
        <source>Up to N connections for each file of 8 MiB or more, each fetching its own pieces (default 1, at most 16).</source>
        <translation>每个 8 MiB 及以上的文件最多同时用 N 个连接，各自下载自己的分段（默认 1，最多 16）。</translation>
    </message>
    <message>
        <source>--connections wants a whole number from 1 to 16</source>
        <translation>--connections 需要 1 到 16 之间的整数</translation>
    </message>
    <message>
        <source>the publisher allows at most %1 connections for one file
</source>
        <translation>发布者允许每个文件最多 %1 个连接
</translation>
    </message>
    <message>
        <source>The most connections a downloader may open for one file on these servers (1 to 16); written beside the list, in FILE.mirrors, and covered by the signature.</source>
        <translation>下载器对这些服务器上的每个文件最多可开的连接数（1 到 16）；写在列表旁的 FILE.mirrors 中，并由签名覆盖。</translation>
    </message>
    <message>
        <source>--max-connections wants a whole number from 1 to 16</source>
        <translation>--max-connections 需要 1 到 16 之间的整数</translation>
    </message>
    <message>
        <source>--max-connections needs --out: the cap is written beside the list</source>
        <translation>--max-connections 需要 --out：上限写在列表旁边</translation>
    </message>
    <message>
        <source>at most %1 connections for one file from %2
</source>
        <translation>%2 的每个文件最多 %1 个连接
</translation>
    </message>
    <message>
        <source>the server ignores ranges</source>
        <translation>服务器不支持分段请求</translation>
    </message>
    <message>
        <source>the server answers ranges wrongly (%1)</source>
        <translation>服务器对分段请求的应答有误（%1）</translation>
    </message>
    <message>
        <source>%1; over one connection: %2</source>
        <translation>%1；经由一个连接：%2</translation>
    </message>
    <message>
        <source>the answer is larger than the downloaders take</source>
        <translation>回应超出下载器接受的大小</translation>
    </message>
    <message>
        <source>left out: %1: its entry is longer than %2 characters, which the downloaders refuse
</source>
        <translation>未列出：%1：其条目超过 %2 个字符，下载器不接受
</translation>
    </message>
    <message numerus="yes">
        <source>%1: the list would be %2 with %n entries, more than a downloader takes (%3 or %4 entries at most); nothing written: publish the files as several lists
</source>
        <translation>
            <numerusform>%1：下载列表将有 %2、%n 个条目，超出下载器的上限（最多 %3 或 %4 个条目）；未写入任何文件：请把文件分成几个列表发布
</numerusform>
        </translation>
    </message>
    <message>
        <source>interrupted; %1</source>
        <translation>已中断；%1</translation>
    </message>
    <message>
        <source>the partial files stay in %1 and the next vorn get resumes them</source>
        <translation>未下完的文件保留在 %1，下次运行 vorn get 会继续下载</translation>
    </message>
    <message>
        <source>no partial file is left in %1; the next vorn get fetches what is missing</source>
        <translation>%1 中没有未下完的文件；下次运行 vorn get 会下载缺少的文件</translation>
    </message>
    <message>
        <source>--max-time %1 s passed; %2</source>
        <translation>已超过 --max-time %1 秒；%2</translation>
    </message>
    <message>
        <source> (%1 names a file, not a list page or its server: vorn get takes the list page&apos;s address or the server&apos;s)</source>
        <translation>（%1 指向一个文件，而不是列表页面或其服务器：vorn get 需要列表页面的地址或服务器的地址）</translation>
    </message>
    <message>
        <source>asking for the sizes</source>
        <translation>正在询问文件大小</translation>
    </message>
    <message>
        <source>no index: an update fetches the whole file</source>
        <translation>无索引：更新时下载整个文件</translation>
    </message>
    <message>
        <source>index: missing (%1): an update fetches the whole file</source>
        <translation>索引：缺失（%1）：更新时下载整个文件</translation>
    </message>
    <message>
        <source>index: damaged: %1 (%2)</source>
        <translation>索引：已损坏：%1（%2）</translation>
    </message>
    <message>
        <source>index: not the one the index manifest names</source>
        <translation>索引：不是索引清单所列的那一个</translation>
    </message>
    <message>
        <source>index: stale: made for another version of the file (publish again)</source>
        <translation>索引：已过时：为该文件的另一个版本所做（请重新发布）</translation>
    </message>
    <message>
        <source>index: the downloaded file cannot be read</source>
        <translation>索引：无法读取下载的文件</translation>
    </message>
    <message>
        <source>index: stale: its chunks are not the file&apos;s (publish again)</source>
        <translation>索引：已过时：其分块与文件不符（请重新发布）</translation>
    </message>
    <message>
        <source>Checks that the publisher&apos;s server serves the list, the notice page and every listed file the way the downloaders need: the file&apos;s length from HEAD (or, where HEAD gives none, from a ranged GET, with a note), a ranged GET of the last bytes answered 206 with the right Content-Range and no content encoding, redirects that stay on http/https and never leave https, names the downloaders save; with --deep, each whole file downloaded and its MD5 compared with the list. Each chunk index the list names (FILE.indexes) is fetched and checked against its file: missing, damaged or stale (made for another version); with --deep, its chunks against the downloaded file&apos;s. Players&apos; downloaders always trust the system&apos;s certificate authorities.
Exit codes: 0 every check passed, 1 a check failed, 2 usage error, 3 the list could not be loaded.</source>
        <translation>检查发布者的服务器是否按下载器的要求提供下载列表、公告页面和列表中的每个文件：HEAD 给出文件长度（HEAD 不给时由带范围的 GET 给出，并加注明），对最后几个字节的范围请求以 206 和正确的 Content-Range 应答且不压缩，重定向只在 http/https 之间且不离开 https，文件名下载器可以保存；使用 --deep 时下载每个完整文件并将其 MD5 与列表核对。列表所列的每个分块索引（FILE.indexes）都会被获取并与其文件核对：缺失、损坏或过时（为另一个版本所做）；使用 --deep 时还将其分块与下载的文件核对。玩家的下载器始终信任系统的证书颁发机构。
退出码：0 全部检查通过，1 有检查未通过，2 用法错误，3 无法获取下载列表。</translation>
    </message>
    <message>
        <source>indexes %1: FAIL: %2
</source>
        <translation>索引 %1：未通过：%2
</translation>
    </message>
    <message>
        <source>the mirrors file names an index manifest, and it is not served (%1)</source>
        <translation>镜像文件指明了索引清单，但服务器未提供（%1）</translation>
    </message>
    <message>
        <source>indexes %1: none; an update fetches each changed file whole
</source>
        <translation>索引 %1：无；更新时每个改动的文件都整个下载
</translation>
    </message>
    <message>
        <source>not an index manifest: %1</source>
        <translation>不是索引清单：%1</translation>
    </message>
    <message>
        <source>the mirrors file does not name it: downloaders do not use it</source>
        <translation>镜像文件未指明它：下载器不会使用它</translation>
    </message>
    <message>
        <source>not the one the mirrors file names</source>
        <translation>不是镜像文件所指明的那一个</translation>
    </message>
    <message>
        <source>names files the list does not: %1</source>
        <translation>列出了下载列表中没有的文件：%1</translation>
    </message>
    <message numerus="yes">
        <source>indexes %1: %n files
</source>
        <translation>
            <numerusform>索引 %1：%n 个文件
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>all %n entries pass, the index manifest fails
</source>
        <translation>
            <numerusform>全部 %n 个条目通过，索引清单未通过
</numerusform>
        </translation>
    </message>
    <message>
        <source>Write no chunk indexes: updates then fetch a changed file whole.</source>
        <translation>不写分块索引：更新时改动的文件将整个下载。</translation>
    </message>
    <message>
        <source>Writes the list page for the files of DIR: &quot;URL;md5|URL;md5...&quot;, each URL being the base, &quot;/&quot; and the file&apos;s path below DIR. Files are listed in sorted order; hidden files are left out. Each file of 1 MiB or more gets a chunk index beside it (FILE.vornidx, never listed), from which downloaders update only the chunks that changed; with --out the indexes are named beside the list (FILE.indexes) and covered by its signature. The downloaders save every file by its URL&apos;s last segment into one folder, so a name they would refuse, or two files of one name, are reported and left out, as are names that are not UTF-8, FIFOs, sockets and devices (control characters in reported names are shown as \xNN). With --sign the signature of the list is written beside it (FILE.sig), for downloaders built with the publisher&apos;s key; with --mirror the other servers go beside it too (FILE.mirrors).
Exit codes: 0 every file listed, 1 a file was left out (the others are still listed) or nothing could be listed, 2 usage error.</source>
        <translation>为 DIR 中的文件写出下载列表页面：“URL;md5|URL;md5...”，每个 URL 由基地址、“/”和文件在 DIR 下的路径组成。文件按排序列出，隐藏文件不列入。每个 1 MiB 及以上的文件旁写出其分块索引（FILE.vornidx，不列入列表），下载器据此只更新改动的分块；使用 --out 时这些索引在列表旁的 FILE.indexes 中列出，并受签名保护。下载器按 URL 的最后一段把每个文件保存到同一个文件夹，因此下载器会拒绝的文件名或同名的两个文件会被报告并不列入；不是 UTF-8 的文件名、FIFO、套接字和设备也一样（报告的文件名中的控制字符显示为 \xNN）。使用 --sign 时在列表旁写出其签名（FILE.sig），供内置发布者公钥的下载器使用；使用 --mirror 时其他服务器也写在列表旁（FILE.mirrors）。
退出码：0 全部文件已列出，1 有文件未列入（其他文件仍已列出）或没有可列出的文件，2 用法错误。</translation>
    </message>
    <message>
        <source>removed the old index of %1: it is smaller than 1 MiB now
</source>
        <translation>已删除 %1 的旧索引：它现在小于 1 MiB
</translation>
    </message>
    <message>
        <source>no index for %1: cannot write %2: %3
</source>
        <translation>%1 没有索引：无法写入 %2：%3
</translation>
    </message>
    <message>
        <source>indexes: %1 files, %2 for %3 (%4 %)
</source>
        <translation>索引：%1 个文件，共 %2，对应 %3（%4 %）
</translation>
    </message>
    <message>
        <source>%1: cannot remove the old %2 %3: %4
</source>
        <translation>%1：无法删除旧的%2 %3：%4
</translation>
    </message>
    <message>
        <source>removed the old %1 %2
</source>
        <translation>已删除旧的%1 %2
</translation>
    </message>
    <message>
        <source>index manifest</source>
        <translation>索引清单</translation>
    </message>
    <message>
        <source>completed, %1</source>
        <translation>已完成，%1</translation>
    </message>
</context>
</TS>
