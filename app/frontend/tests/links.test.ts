import { describe, expect, it } from 'vitest'
import { findFilePaths, isPreviewablePath, linkRange, logicalLine, type BufferLike } from '../src/terminal/links'
import { mediaKind, previewKind } from '../src/lib/media'

const paths = (line: string) => findFilePaths(line).map((m) => m.path)

describe('file path links', () => {
  it.each([
    // [line, links]
    ['see /tmp/notes.txt here', ['/tmp/notes.txt']],
    ['/etc/hosts.conf', ['/etc/hosts.conf']],
    ['open /a/b.log, then /c/d.md.', ['/a/b.log', '/c/d.md']],
    ['(/srv/app/main.go)', ['/srv/app/main.go']],
    ['[/x/y.json]; {/x/z.yml}! /q/r.toml?', ['/x/y.json', '/x/z.yml', '/q/r.toml']],
    ['error at /src/app.ts:12:5', []],
    ['"/home/me/my notes.txt" saved', ['/home/me/my notes.txt']],
    ["'/home/me/quoted.txt'", ['/home/me/quoted.txt']],
    ['C:\\Users\\me\\report.md and D:/work/x.py', ['C:\\Users\\me\\report.md', 'D:/work/x.py']],
    ['"C:\\Program Files\\app\\readme.txt"', ['C:\\Program Files\\app\\readme.txt']],
    // a path glued to a word, a URL, a relative path, an address or an option
    ['https://example.com/a/b.txt', []],
    ['foo/bar.txt and x/y/z.md', []],
    ['./local.txt ../up.txt ~/home.txt', []],
    ['user@/host.txt --file=/ok.txt -/no.txt', ['/ok.txt']],
    ['a.b/c.txt', []],
    ['C:/ok.txt but xC:/no.txt', ['C:/ok.txt']],
    // names without a dot, dot files, case, media
    ['/src/Makefile /src/Dockerfile /src/.gitignore /src/.env', ['/src/Makefile', '/src/Dockerfile', '/src/.gitignore', '/src/.env']],
    ['/src/README.MD /img/photo.JPG /a/song.mp3 /a/clip.webm', ['/src/README.MD', '/img/photo.JPG', '/a/song.mp3', '/a/clip.webm']],
    // not previewable: no extension from the lists, a folder, the root, a pdf
    ['/usr/bin/env2 /tmp/ / /docs/manual.pdf /a/archive.tar.gz /bin/ls', []],
    // a name without a dot is tested as a whole, so a program named like an extension links
    ['/bin/sh /usr/bin/env', ['/bin/sh', '/usr/bin/env']],
    ['stops at |/a/b.txt|x and </c/d.txt> `/e/f.txt` *?', ['/a/b.txt', '/c/d.txt', '/e/f.txt']],
  ])('%j', (line, links) => {
    expect(paths(line)).toEqual(links)
  })

  it('gives the offsets of the path without quotes or cut punctuation', () => {
    const line = 'x "/a b.txt", /c.md.'
    expect(findFilePaths(line).map((m) => line.slice(m.start, m.end))).toEqual(['/a b.txt', '/c.md'])
  })

  it('a path with a line number after the extension is no file of a known type', () => {
    expect(isPreviewablePath('/src/app.ts:12')).toBe(false)
    expect(isPreviewablePath('/src/app.ts')).toBe(true)
    expect(isPreviewablePath('/')).toBe(false)
  })

  it('tests media by the text after the last dot', () => {
    expect(['/a.png', '/a.OGG', '/a.mkv', '/a.pdf', '/a.svg', '/png', '/a.txt'].map(previewKind)).toEqual([
      'image', 'audio', 'video', 'pdf', 'image', null, null,
    ])
    expect(mediaKind('/a.pdf')).toBeNull()
  })
})

// Rows of a buffer: "|" ends a row's cells; a row starting with "+" continues the one above.
function buffer(rows: string[], wide = new Set<string>()): BufferLike {
  return {
    getLine(y) {
      const r = rows[y]
      if (r === undefined) return undefined
      const isWrapped = r.startsWith('+')
      const chars = [...(isWrapped ? r.slice(1) : r)]
      const cells: { c: string; w: number }[] = []
      for (const c of chars) {
        if (wide.has(c)) cells.push({ c, w: 2 }, { c: '', w: 0 })
        else cells.push({ c, w: 1 })
      }
      return { isWrapped, length: cells.length, getCell: (x) => cells[x] && { getChars: () => cells[x].c, getWidth: () => cells[x].w } }
    },
  }
}

describe('logical lines', () => {
  it('joins wrapped rows and maps a link back to its cells', () => {
    const b = buffer(['$ cat /home/', '+me/notes.t', '+xt', 'next'])
    for (const y of [0, 1, 2]) {
      const { text, cells } = logicalLine(b, y)
      const [m] = findFilePaths(text)
      expect(m.path).toBe('/home/me/notes.txt')
      expect(linkRange(cells, m)).toEqual({ start: { x: 7, y: 1 }, end: { x: 2, y: 3 } })
    }
    expect(findFilePaths(logicalLine(b, 3).text)).toEqual([])
  })

  it('counts a wide character as two cells', () => {
    const b = buffer(['界 /a.txt'], new Set(['界']))
    const { text, cells } = logicalLine(b, 0)
    expect(text).toBe('界 /a.txt')
    expect(linkRange(cells, findFilePaths(text)[0])).toEqual({ start: { x: 4, y: 1 }, end: { x: 9, y: 1 } })
  })
})
