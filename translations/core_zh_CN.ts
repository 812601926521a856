<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>vorn::BrandWords</name>
    <message>
        <source>nothing to brand: give the server, the keys or the title</source>
        <translation>没有要写入的内容：请给出服务器、公钥或标题</translation>
    </message>
    <message>
        <source>the server must be an http or https address such as https://downloads.example.com, without a query</source>
        <translation>服务器必须是 http 或 https 地址，如 https://downloads.example.com，不带查询参数</translation>
    </message>
    <message>
        <source>the server&apos;s address must not hold a user name or password</source>
        <translation>服务器地址中不能包含用户名或密码</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a public key (base64 of 32 bytes)</source>
        <translation>“%1”不是公钥（应为 32 字节的 base64）</translation>
    </message>
    <message>
        <source>no public key in the keys given</source>
        <translation>给出的内容中没有公钥</translation>
    </message>
    <message>
        <source>the title must be one line of at most %1 characters</source>
        <translation>标题必须是一行，最多 %1 个字符</translation>
    </message>
    <message>
        <source>the values take %1 bytes; the program keeps room for %2</source>
        <translation>这些值占 %1 字节；程序只预留了 %2 字节</translation>
    </message>
    <message>
        <source>not a build of DownloadVorn or vorn that can be branded</source>
        <translation>不是可以写入品牌信息的 DownloadVorn 或 vorn 程序</translation>
    </message>
    <message>
        <source>the file holds more than one brand block</source>
        <translation>文件中有不止一个品牌信息块</translation>
    </message>
</context>
<context>
    <name>vorn::IndexWords</name>
    <message>
        <source>valid</source>
        <translation>有效</translation>
    </message>
    <message>
        <source>truncated</source>
        <translation>已截断</translation>
    </message>
    <message>
        <source>bytes after its end</source>
        <translation>末尾之后还有字节</translation>
    </message>
    <message>
        <source>not an index</source>
        <translation>不是索引</translation>
    </message>
    <message>
        <source>a version this program does not read</source>
        <translation>本程序不能读取的版本</translation>
    </message>
    <message>
        <source>a chunking this program does not use</source>
        <translation>本程序不使用的分块方式</translation>
    </message>
    <message>
        <source>lengths that do not add up</source>
        <translation>长度对不上</translation>
    </message>
    <message>
        <source>chunk records that do not match their group</source>
        <translation>分块记录与其分组不符</translation>
    </message>
</context>
<context>
    <name>vorn::PlayerWords</name>
    <message>
        <source>, retry in %1 s</source>
        <translation>，%1 秒后重试</translation>
    </message>
    <message>
        <source>, retrying</source>
        <translation>，正在重试</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 小时 %2 分</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 分 %2 秒</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n 字节</numerusform>
        </translation>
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
    <message>
        <source>paused · %1</source>
        <translation>已暂停 · %1</translation>
    </message>
    <message numerus="yes">
        <source>checking %1/%n files</source>
        <translation>
            <numerusform>正在校验 %1/%n 个文件</numerusform>
        </translation>
    </message>
    <message>
        <source>checking the installer</source>
        <translation>正在校验安装程序</translation>
    </message>
    <message numerus="yes">
        <source>all %n files downloaded</source>
        <translation>
            <numerusform>全部 %n 个文件已下载</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: MD5 check failed, deleted</source>
        <translation>%1：MD5 校验失败，已删除</translation>
    </message>
    <message>
        <source>%1: MD5 check failed, cannot read the file</source>
        <translation>%1：MD5 校验失败，无法读取文件</translation>
    </message>
    <message>
        <source>the name cannot be saved (unsafe, or the name of the program&apos;s files); skipped</source>
        <translation>文件名不能保存（不安全或与程序文件同名），已跳过</translation>
    </message>
    <message>
        <source>an earlier file of the list has the same name; skipped</source>
        <translation>与列表中前面的文件同名，已跳过</translation>
    </message>
    <message>
        <source>a link or folder of that name is in the way; not overwritten</source>
        <translation>保存位置已有同名的链接或文件夹，未覆盖</translation>
    </message>
    <message>
        <source>the file is in use by another program</source>
        <translation>文件正被其他程序使用</translation>
    </message>
    <message>
        <source>cannot write to the save folder: %1</source>
        <translation>无法写入保存目录：%1</translation>
    </message>
    <message>
        <source>cannot open the file: %1</source>
        <translation>无法打开文件：%1</translation>
    </message>
    <message>
        <source>not enough disk space</source>
        <translation>磁盘空间不足</translation>
    </message>
    <message>
        <source>cannot write the file: %1</source>
        <translation>写入文件失败：%1</translation>
    </message>
    <message>
        <source>the file was moved or deleted while it downloaded</source>
        <translation>下载中的文件被移走或删除</translation>
    </message>
    <message>
        <source>cannot connect to the server</source>
        <translation>无法连接服务器</translation>
    </message>
    <message>
        <source>the server is not found (its address does not resolve)</source>
        <translation>找不到服务器（地址无法解析）</translation>
    </message>
    <message>
        <source>cannot connect to the proxy</source>
        <translation>无法连接代理服务器</translation>
    </message>
    <message>
        <source>the secure connection failed (certificate or encryption)</source>
        <translation>安全连接失败（证书或加密出错）</translation>
    </message>
    <message>
        <source>the connection was broken</source>
        <translation>连接被中断</translation>
    </message>
    <message>
        <source>the connection broke before the file was complete</source>
        <translation>连接中断，文件没有传完</translation>
    </message>
    <message>
        <source>the download stalled</source>
        <translation>下载停滞</translation>
    </message>
    <message>
        <source>the server answered %1</source>
        <translation>服务器返回 %1</translation>
    </message>
    <message>
        <source>the server did not answer for a long time</source>
        <translation>服务器长时间没有响应</translation>
    </message>
    <message>
        <source>the server redirected too many times</source>
        <translation>服务器重定向过多</translation>
    </message>
    <message>
        <source>the server sent too much</source>
        <translation>服务器发来的内容过大</translation>
    </message>
    <message>
        <source>the server&apos;s answer is wrong</source>
        <translation>服务器的应答有误</translation>
    </message>
    <message>
        <source>cannot write the file</source>
        <translation>写入文件失败</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>网络错误</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source> (attempt %1)</source>
        <translation>（第 %1 次）</translation>
    </message>
    <message>
        <source>the list is not signed</source>
        <translation>列表没有签名</translation>
    </message>
    <message>
        <source>the list&apos;s signature file is damaged</source>
        <translation>列表的签名文件已损坏</translation>
    </message>
    <message>
        <source>the list was not signed with the publisher&apos;s key</source>
        <translation>列表不是用发行商的密钥签名的</translation>
    </message>
    <message>
        <source>the list does not match its signature (it may have been tampered with)</source>
        <translation>列表与签名不符（可能被篡改）</translation>
    </message>
    <message>
        <source>the list&apos;s signature has expired</source>
        <translation>列表的签名已过期</translation>
    </message>
    <message>
        <source>cannot get the download list: %1</source>
        <translation>无法获取下载列表：%1</translation>
    </message>
    <message>
        <source>not enough disk space, %1 more needed</source>
        <translation>磁盘空间不足，还需 %1</translation>
    </message>
    <message>
        <source>the download list failed its verification</source>
        <translation>下载列表未通过验证</translation>
    </message>
    <message>
        <source>the download list failed its verification: %1</source>
        <translation>下载列表未通过验证：%1</translation>
    </message>
    <message numerus="yes">
        <source>%n files in trouble: </source>
        <translation>
            <numerusform>%n 个文件出错：</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files in trouble (%1): </source>
        <translation>
            <numerusform>%n 个文件出错（%1）：</numerusform>
        </translation>
    </message>
    <message>
        <source> and others</source>
        <translation> 等</translation>
    </message>
    <message>
        <source> (%1) and others</source>
        <translation>（%1）等</translation>
    </message>
    <message>
        <source>getting the download list…</source>
        <translation>正在获取下载列表…</translation>
    </message>
    <message>
        <source>loading the notice…</source>
        <translation>正在加载公告…</translation>
    </message>
    <message>
        <source>the server&apos;s notice is empty</source>
        <translation>服务器返回的公告是空的</translation>
    </message>
    <message>
        <source>the notice cannot be shown: %1</source>
        <translation>公告无法显示：%1</translation>
    </message>
    <message>
        <source>, </source>
        <comment>between the names of a list of files</comment>
        <translation>、</translation>
    </message>
    <message numerus="yes">
        <source>%1 and others, %n files</source>
        <translation>
            <numerusform>%1 等 %n 个文件</numerusform>
        </translation>
    </message>
    <message>
        <source>failed the check, deleted, to be downloaded again: %1</source>
        <translation>校验失败，已删除，需重新下载：%1</translation>
    </message>
    <message>
        <source>missing, to be downloaded again: %1</source>
        <translation>文件缺失，需重新下载：%1</translation>
    </message>
    <message>
        <source>cannot be read, not checked: %1</source>
        <translation>无法读取，未能校验：%1</translation>
    </message>
    <message>
        <source>failed the check twice, the files on the server do not match the download list: %1</source>
        <translation>连续两次校验失败，服务器上的文件与下载列表不符：%1</translation>
    </message>
    <message>
        <source>The files on the server do not match the download list; downloading again cannot mend that. Please tell the publisher!</source>
        <translation>服务器上的文件与下载列表不符，重新下载也无法修复，请联系发布者！</translation>
    </message>
    <message>
        <source>do not match the download list, please tell the publisher: </source>
        <translation>与下载列表不符，请联系发布者：</translation>
    </message>
    <message>
        <source>the name cannot be saved</source>
        <translation>文件名不能保存</translation>
    </message>
    <message>
        <source>the same name as an earlier file</source>
        <translation>与前面的文件同名</translation>
    </message>
    <message numerus="yes">
        <source>%n files skipped: </source>
        <translation>
            <numerusform>%n 个文件已跳过：</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files skipped (%1): </source>
        <translation>
            <numerusform>%n 个文件已跳过（%1）：</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files cannot be downloaded, and downloading again cannot mend that. Please tell the publisher!</source>
        <translation>
            <numerusform>%n 个文件无法下载，重新下载也无法修复，请联系发布者！</numerusform>
        </translation>
    </message>
    <message>
        <source>cannot be downloaded: %1</source>
        <translation>无法下载：%1</translation>
    </message>
    <message numerus="yes">
        <source>Check the %n downloaded files?</source>
        <translation>
            <numerusform>是否校验已下载的 %n 个文件？</numerusform>
        </translation>
    </message>
    <message>
        <source>Files missing: %1. Open the installer anyway?</source>
        <translation>缺少文件：%1。仍要打开安装程序吗？</translation>
    </message>
    <message>
        <source>cannot be downloaded, please tell the publisher: </source>
        <translation>无法下载，请联系发布者：</translation>
    </message>
    <message>
        <source>the save folder cannot store a file of this name (too long, or characters it does not take); skipped</source>
        <translation>保存目录无法保存这个文件名（太长，或含有它不接受的字符），已跳过</translation>
    </message>
    <message>
        <source>the server redirected a secure address to an insecure one; refused</source>
        <translation>服务器把加密地址重定向到未加密的地址，已拒绝</translation>
    </message>
    <message>
        <source>the address uses a protocol the downloader does not speak; refused</source>
        <translation>地址使用了下载器不支持的协议，已拒绝</translation>
    </message>
    <message>
        <source>entry %1 is empty (nothing between two &quot;|&quot;)</source>
        <translation>第 %1 项为空（两个“|”之间没有内容）</translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; has no MD5 digest (;md5)</source>
        <translation>第 %1 项“%2”缺少 MD5 校验值（;md5）</translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; has no address before the &quot;;&quot;</source>
        <translation>第 %1 项“%2”的“;”前没有地址</translation>
    </message>
    <message numerus="yes">
        <source>%n entries of the download list are malformed and skipped: </source>
        <translation>
            <numerusform>下载列表有 %n 项格式错误，已跳过：</numerusform>
        </translation>
    </message>
    <message>
        <source>MD5 check failed, deleted</source>
        <translation>MD5 校验失败，已删除</translation>
    </message>
    <message>
        <source>MD5 check failed, cannot read the file</source>
        <translation>MD5 校验失败，无法读取文件</translation>
    </message>
    <message>
        <source>the system will not start another thread; waiting, and trying again by itself</source>
        <translation>系统无法创建新线程，正在等待并自动重试</translation>
    </message>
    <message>
        <source>the list is older than one already used (an old list may have been served again)</source>
        <translation>列表比已使用过的列表旧（可能有人重新提供了旧列表）</translation>
    </message>
    <message>
        <source>the record of the lists used cannot be read: %1</source>
        <translation>无法读取已使用列表的记录：%1</translation>
    </message>
    <message>
        <source>the server did not give the mirrors file</source>
        <translation>服务器没有给出镜像文件</translation>
    </message>
    <message>
        <source>the mirrors file is damaged</source>
        <translation>镜像文件已损坏</translation>
    </message>
    <message>
        <source>the list&apos;s signature does not cover the mirrors file</source>
        <translation>列表的签名不包含镜像文件</translation>
    </message>
    <message>
        <source>the mirrors file does not match the list&apos;s signature (it may have been tampered with)</source>
        <translation>镜像文件与列表的签名不符（可能已被篡改）</translation>
    </message>
    <message>
        <source>mirrors not used: %1 (%2); the files come from the list&apos;s own server</source>
        <translation>未使用镜像：%1（%2）；文件从列表自己的服务器下载</translation>
    </message>
    <message>
        <source>its file failed the digest check</source>
        <translation>其文件未通过校验</translation>
    </message>
    <message>
        <source>it has failed other files</source>
        <translation>它下载其他文件时失败</translation>
    </message>
    <message>
        <source>%1: now from %2 (%3: %4)</source>
        <translation>%1：改从 %2 下载（%3：%4）</translation>
    </message>
    <message numerus="yes">
        <source>%n files from the mirror %1</source>
        <translation>
            <numerusform>%n 个文件来自镜像 %1</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: fetched once more from %2 (the file changed there while it was fetched, and failed the digest check)</source>
        <translation>%1：再次从 %2 下载（下载期间该文件在服务器上发生了变化，未通过校验）</translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; is not a file&apos;s address (http:// or https:// and a server)</source>
        <translation>第 %1 项“%2”不是文件地址（应以 http:// 或 https:// 开头并带有服务器名）</translation>
    </message>
    <message>
        <source>entry %1 &quot;%2&quot; is longer than %3 characters</source>
        <translation>第 %1 项“%2”超过 %3 个字符</translation>
    </message>
    <message>
        <source>the list is larger than a downloader takes (%1 or %2 entries at most)</source>
        <translation>下载列表超出下载器的上限（最多 %1 或 %2 项）</translation>
    </message>
    <message numerus="yes">
        <source>%n files changed on the server and are fetched again</source>
        <translation>
            <numerusform>%n 个文件已在服务器上更新，将重新下载</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>the earlier downloads will be continued · %1 downloaded (%n files)</source>
        <translation>
            <numerusform>将继续上次的下载 · 已下载 %1（%n 个文件）</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: now from %2, which gives it faster (%3/s, against %4/s from %5)</source>
        <translation>%1：改从更快的 %2 下载（%3/s，%5 只有 %4/s）</translation>
    </message>
    <message numerus="yes">
        <source>updating %n files: keeping %1, downloading %2</source>
        <translation>
            <numerusform>正在更新 %n 个文件：保留 %1，下载 %2</numerusform>
        </translation>
    </message>
    <message>
        <source>updated: kept %1, downloaded %2</source>
        <translation>已更新：保留 %1，下载 %2</translation>
    </message>
    <message>
        <source>%1: MD5 check failed, repairing: only the parts that differ are downloaded</source>
        <translation>%1：MD5 校验失败，正在修复，只下载不同的部分</translation>
    </message>
    <message>
        <source>%1: from %2, which gave the files before it faster (%3/s, against %4/s from %5)</source>
        <translation>%1：从 %2 下载，之前的文件从那里更快（%3/s，%5 只有 %4/s）</translation>
    </message>
    <message numerus="yes">
        <source>%n files changed on the server and are updated: only what changed is downloaded</source>
        <translation>
            <numerusform>%n 个文件已在服务器上更新，只下载变化的部分</numerusform>
        </translation>
    </message>
</context>
</TS>
