// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule({})));

const { default: MarkdownView } = await import('./MarkdownView.svelte');
const { openExternal } = await import('../shell/commandApi');
const { renderAnswer } = await import('./renderAnswer');
const { AnswerBlocks } = await import('./answerBlocks');
// The real drawing, counted.
const drawings = vi.spyOn(AnswerBlocks.prototype, 'render');

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

let target: HTMLElement;
let app: ReturnType<typeof mount> | null = null;
const props = $state({ text: '', markdown: true });

const click = (el: Element, button = 0) => {
  const event = new MouseEvent(button === 1 ? 'auxclick' : 'click', { bubbles: true, cancelable: true, button });
  el.dispatchEvent(event);
  return event;
};

beforeEach(() => {
  vi.mocked(openExternal).mockClear();
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  target.remove();
});

describe('MarkdownView', () => {
  it('draws the answer again at every change of the text (by the next frame) or the flag', async () => {
    props.text = '**굵게**';
    props.markdown = true;
    app = mount(MarkdownView, { target, props });
    flushSync();
    const md = target.querySelector('.md')!;
    expect(md.innerHTML).toContain('<strong>굵게</strong>');
    props.text = '**굵게** 그리고 <i>더</i>';
    flushSync();
    await nextFrame();
    flushSync();
    expect(md.querySelector('i')?.textContent).toBe('더');
    props.markdown = false;
    flushSync();
    expect(md.querySelector('strong, i')).toBeNull();
    expect(md.textContent).toBe('**굵게** 그리고 <i>더</i>');
  });

  it('draws a stream at most once a frame, ending with the rendering of the whole text', async () => {
    props.text = '';
    props.markdown = true;
    app = mount(MarkdownView, { target, props });
    flushSync();
    const pieces = ['# 제목\n\n', '**굵', '게** 글', ' `코드`', '\n\n- 하나', '\n- 둘 <script>x</script>'];
    drawings.mockClear();
    for (let round = 0; round < 3; ++round) {
      for (const piece of pieces) {
        props.text += piece;
        flushSync();
      }
      await nextFrame();
      flushSync();
    }
    // At most one drawing per frame, not one per piece; a frame may be skipped when drawing
    // took long, and the next one draws the text so far.
    expect(drawings.mock.calls.length).toBeLessThanOrEqual(3);
    const whole = renderAnswer(props.text, true);
    // A busy machine makes drawings costly and the view skips frames after them: wait long enough.
    for (let frame = 0; frame < 200 && target.querySelector('.md')!.innerHTML !== whole; ++frame) {
      await nextFrame();
      flushSync();
    }
    expect(target.querySelector('.md')!.innerHTML).toBe(whole);
  });

  it('keeps the nodes of finished blocks in the page while the answer grows', async () => {
    props.text = '# 제목\n\n첫 문단\n\n둘째';
    props.markdown = true;
    app = mount(MarkdownView, { target, props });
    flushSync();
    const md = target.querySelector('.md')!;
    const [heading, first] = [md.querySelector('h1')!, md.querySelectorAll('p')[0]];
    props.text += ' 문단이 길어진다\n\n- 목록';
    flushSync();
    for (let frame = 0; frame < 200 && !md.querySelector('li'); ++frame) await nextFrame();
    expect(md.innerHTML).toBe(renderAnswer(props.text, true));
    expect(md.querySelector('h1')).toBe(heading);
    expect(md.querySelectorAll('p')[0]).toBe(first);
  });

  it('hands link clicks to the system browser and leaves other clicks alone', () => {
    props.text = '[가사](https://lyrics.example/song) [내부](/local) 글 **<a href="https://x.example/"><b>안쪽</b></a>**';
    props.markdown = true;
    app = mount(MarkdownView, { target, props });
    flushSync();
    const links = target.querySelectorAll('a');

    const onLink = click(links[0]);
    expect(onLink.defaultPrevented).toBe(true);
    expect(openExternal).toHaveBeenLastCalledWith('https://lyrics.example/song');

    // A click on an element inside the link still belongs to the link; a middle click too.
    click(target.querySelector('a b')!);
    expect(openExternal).toHaveBeenLastCalledWith('https://x.example/');
    expect(click(links[0], 1).defaultPrevented).toBe(true);
    expect(openExternal).toHaveBeenCalledTimes(3);

    const offLink = click(links[1]);
    const onText = click(target.querySelector('p')!);
    expect([offLink.defaultPrevented, onText.defaultPrevented]).toEqual([false, false]);
    expect(openExternal).toHaveBeenCalledTimes(3);
  });
});
