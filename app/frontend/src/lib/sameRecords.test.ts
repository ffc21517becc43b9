import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { keepUnchanged } from './sameRecords'

const rec = (id: string, name = id, tags: string[] = []) => ({ id, name, tags })

describe('keepUnchanged', () => {
  it.each([
    ['the same records in the same order', [rec('a'), rec('b')], 'old list'],
    ['one record changed', [rec('a'), rec('b', 'B')], 'new list'],
    ['a nested field changed', [rec('a'), rec('b', 'b', ['x'])], 'new list'],
    ['the same records, one with a field undefined (as JSON writes it, not there)', [{ ...rec('a'), model: undefined }, rec('b')], 'old list'],
    ['a field added', [{ ...rec('a'), model: 'm' }, rec('b')], 'new list'],
    ['a field gone', [{ id: 'a', name: 'a' }, rec('b')], 'new list'],
    ['a field null where it was an empty list', [{ ...rec('a'), tags: null }, rec('b')], 'new list'],
    ['the order changed', [rec('b'), rec('a')], 'new list'],
    ['a record added', [rec('a'), rec('b'), rec('c')], 'new list'],
    ['a record gone', [rec('a')], 'new list'],
  ])('%s: gives the %s', (_, next, want) => {
    const old = [rec('a'), rec('b')]
    const out = keepUnchanged(next, old)
    expect(out === old).toBe(want === 'old list')
    expect(out).toEqual(next)
    // Records equal to an old one are the old objects.
    for (const r of out) {
      const o = old.find((x) => x.id === r.id)
      expect(r === o).toBe(!!o && JSON.stringify(o) === JSON.stringify(next.find((x) => x.id === r.id)))
    }
  })

  it('compares a reactive list by its records and keeps its objects', () => {
    const old = reactive([rec('a'), rec('b')])
    expect(keepUnchanged([rec('a'), rec('b')], old)).toBe(old)
    const out = keepUnchanged([rec('a'), rec('c')], old)
    // The raw object, which the list's proxy of it stands for.
    expect(reactive(out)[0]).toBe(old[0])
    expect(out[1]).toEqual(rec('c'))
  })
})
