// The icon set: outline drawings on a 24 × 24 grid, stroked with the current text colour.
// Each icon is a list of shapes: "M…" a stroked path, "F:M…" a filled path, "S:M…" a softly
// filled path, "C:cx,cy,r" a stroked circle and "D:cx,cy,r" a filled dot.

const RECT = 'M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z';
const STAR = 'M12 2.8l2.85 5.8 6.4.93-4.63 4.5 1.1 6.37L12 17.4l-5.72 3 1.1-6.37-4.63-4.5 6.4-.93z';
const BOOKMARK = 'M18.5 21 12 17l-6.5 4V5a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2z';
const FOLDER = 'M3 7a2 2 0 0 1 2-2h4.2l2 2.2H19a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
const TRAY = 'M21 15v3.5a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 18.5V15';

/** A cog with eight teeth around a centre circle. */
function gear(): string {
  const points: string[] = [];
  const teeth = 8;
  for (let i = 0; i < teeth * 4; i++) {
    const angle = (i / (teeth * 4)) * Math.PI * 2 - Math.PI / 2 - Math.PI / (teeth * 4);
    const r = i % 4 < 2 ? 9.6 : 7.3;
    points.push(`${(12 + r * Math.cos(angle)).toFixed(2)} ${(12 + r * Math.sin(angle)).toFixed(2)}`);
  }
  return `M${points.join('L')}z`;
}

export const ICONS: Record<string, string[]> = {
  play: ['M7.5 4.8v14.4a.8.8 0 0 0 1.2.7l11.3-7.2a.8.8 0 0 0 0-1.4L8.7 4.1a.8.8 0 0 0-1.2.7z'],
  pause: ['M7 4.5h2.6a.5.5 0 0 1 .5.5v14a.5.5 0 0 1-.5.5H7a.5.5 0 0 1-.5-.5V5a.5.5 0 0 1 .5-.5z', 'M14.4 4.5H17a.5.5 0 0 1 .5.5v14a.5.5 0 0 1-.5.5h-2.6a.5.5 0 0 1-.5-.5V5a.5.5 0 0 1 .5-.5z'],
  stop: ['M7 5.5h10a1.5 1.5 0 0 1 1.5 1.5v10a1.5 1.5 0 0 1-1.5 1.5H7A1.5 1.5 0 0 1 5.5 17V7A1.5 1.5 0 0 1 7 5.5z'],
  next: ['M5.5 5.6v12.8a.7.7 0 0 0 1.1.6l9.2-6.4a.7.7 0 0 0 0-1.2L6.6 5a.7.7 0 0 0-1.1.6z', 'M18.5 5v14'],
  prev: ['M18.5 5.6v12.8a.7.7 0 0 1-1.1.6l-9.2-6.4a.7.7 0 0 1 0-1.2L17.4 5a.7.7 0 0 1 1.1.6z', 'M5.5 5v14'],
  back10: ['M12 3.6a8.4 8.4 0 1 1-7.6 4.8', 'M14.6 1.2 12 3.6l2.6 2.5'],
  fwd10: ['M12 3.6a8.4 8.4 0 1 0 7.6 4.8', 'M9.4 1.2 12 3.6 9.4 6.1'],
  shuffle: ['M16 3.5h4.5V8', 'M3.5 20 20.5 3.5', 'M20.5 16v4.5H16', 'M14.8 14.8l5.7 5.7', 'M3.5 4l5.2 5.2'],
  repeat: ['M17 2.5 20.5 6 17 9.5', 'M3.5 11.5V10a4 4 0 0 1 4-4h13', 'M7 21.5 3.5 18 7 14.5', 'M20.5 12.5V14a4 4 0 0 1-4 4h-13'],
  repeat1: ['M17 2.5 20.5 6 17 9.5', 'M3.5 11.5V10a4 4 0 0 1 4-4h13', 'M7 21.5 3.5 18 7 14.5', 'M20.5 12.5V14a4 4 0 0 1-4 4h-13', 'M11 10.5l1.3-.8v4.8'],
  volume: ['M11 5 6.5 9H3v6h3.5l4.5 4z', 'M15.5 8.8a4.5 4.5 0 0 1 0 6.4', 'M18.6 5.7a9 9 0 0 1 0 12.6'],
  mute: ['M11 5 6.5 9H3v6h3.5l4.5 4z', 'M21.5 9.5l-5 5', 'M16.5 9.5l5 5'],
  chevronDown: ['M6 9l6 6 6-6'],
  chevronRight: ['M9 6l6 6-6 6'],
  chevronLeft: ['M15 6l-6 6 6 6'],
  chevronUp: ['M6 15l6-6 6 6'],
  more: ['D:5,12,1.6', 'D:12,12,1.6', 'D:19,12,1.6'],
  close: ['M18 6 6 18', 'M6 6l12 12'],
  search: ['C:10.8,10.8,6.8', 'M20.5 20.5l-4.8-4.8'],
  library: ['M4.5 4v16', 'M8.5 6v14', 'M12.5 6v14', 'M16 6.5l4 13.5'],
  folder: [FOLDER],
  folderPlus: [FOLDER, 'M12 10.5v6', 'M9 13.5h6'],
  list: ['M8.5 6H21', 'M8.5 12H21', 'M8.5 18H21', 'D:4,6,1.2', 'D:4,12,1.2', 'D:4,18,1.2'],
  queue: ['M3 6h13', 'M3 12h9', 'M3 18h8', 'M19.5 16.5V7.5l2.5 1', 'C:17.5,16.5,2'],
  minus: ['M5 12h14'],
  plus: ['M12 5v14', 'M5 12h14'],
  link: ['M10 13.5a4.5 4.5 0 0 0 6.8.5l2.9-2.9a4.5 4.5 0 0 0-6.4-6.4l-1.6 1.6', 'M14 10.5a4.5 4.5 0 0 0-6.8-.5l-2.9 2.9a4.5 4.5 0 0 0 6.4 6.4l1.6-1.6'],
  settings: [gear(), 'C:12,12,3'],
  display: ['M5 4.5h14a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 15V6A1.5 1.5 0 0 1 5 4.5z', 'M9 20h6', 'M12 16.5V20'],
  star: [STAR],
  starFill: ['F:' + STAR],
  bookmark: [BOOKMARK],
  bookmarkFill: ['F:' + BOOKMARK],
  external: ['M14.5 3.5h6v6', 'M10 14 20.5 3.5', 'M18 13.5v5a2 2 0 0 1-2 2H5.5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h5'],
  copy: ['M10 8.5h9a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 8.5 19v-9A1.5 1.5 0 0 1 10 8.5z', 'M15.5 8.5V5a1.5 1.5 0 0 0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h3.5'],
  trash: ['M3.5 6.5h17', 'M18.5 6.5l-.9 13a2 2 0 0 1-2 1.9H8.4a2 2 0 0 1-2-1.9l-.9-13', 'M9 6.5V4.5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2', 'M10 11v5.5', 'M14 11v5.5'],
  edit: ['M12.5 20.5h8', 'M16.4 3.6a2.1 2.1 0 0 1 3 3L7.5 18.5l-4 1 1-4z'],
  refresh: ['M20.5 12a8.5 8.5 0 1 1-2.5-6', 'M20.5 3.5V8H16'],
  sync: ['M4 10.5a8 8 0 0 1 14.3-3.8L20 8.5', 'M20 3.5v5h-5', 'M20 13.5a8 8 0 0 1-14.3 3.8L4 15.5', 'M4 20.5v-5h5'],
  sparkle: ['M11 3.5l1.9 5.1 5.1 1.9-5.1 1.9-1.9 5.1-1.9-5.1L4 10.5l5.1-1.9z', 'M18.5 15v5', 'M16 17.5h5'],
  mic: ['M12 2.5a3 3 0 0 0-3 3v6.5a3 3 0 0 0 6 0V5.5a3 3 0 0 0-3-3z', 'M18.5 10.5v1.5a6.5 6.5 0 0 1-13 0v-1.5', 'M12 18.5v3'],
  lyrics: ['M3.5 6h11', 'M3.5 10.5h11', 'M3.5 15h6', 'M18.5 17V5l3 1.2', 'C:16.3,17.3,2.2'],
  comment: ['M20.5 15a2 2 0 0 1-2 2H8l-4.5 4V5.5a2 2 0 0 1 2-2h13a2 2 0 0 1 2 2z', 'M8 8.5h9', 'M8 12.5h6'],
  info: ['C:12,12,9.5', 'M12 16.5v-5', 'D:12,7.8,1.1'],
  bulb: ['M9 18.5h6', 'M10 21.5h4', 'M12 2.5a6.5 6.5 0 0 0-3.9 11.7c.6.5.9 1.3.9 2.1v.2h6v-.2c0-.8.3-1.6.9-2.1A6.5 6.5 0 0 0 12 2.5z'],
  video: ['M4.5 6h9a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z', 'M15.5 10.2 21.5 7v10l-6-3.2'],
  image: [RECT, 'C:9,9,2', 'M21 15.5l-5-5L5 21'],
  autoscroll: ['M12 3.5v13', 'M7 11.5l5 5 5-5', 'M5 20.5h14'],
  music: ['M9 18V5.5l11.5-2V16', 'C:6.5,18,2.5', 'C:18,16,2.5'],
  clock: ['C:12,12,9.5', 'M12 6.5V12l3.5 2'],
  grid: ['M4.5 3.5h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1z', 'M14.5 3.5h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1z', 'M14.5 13.5h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1z', 'M4.5 13.5h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1z'],
  sort: ['M7 4v16', 'M3.5 7.5 7 4l3.5 3.5', 'M17 20V4', 'M13.5 16.5 17 20l3.5-3.5'],
  download: [TRAY, 'M7 10l5 5 5-5', 'M12 15V3'],
  upload: [TRAY, 'M17 8l-5-5-5 5', 'M12 3v12'],
  send: ['M21.5 2.5 10.5 13.5', 'M21.5 2.5l-7 19-4-8-8-4z'],
  pin: ['M12 16.5v5', 'M9 3.5h6', 'M10 3.5v6.5l-3.5 3.5v3h11v-3L14 10V3.5'],
  run: ['C:14.5,4.5,1.8', 'M8 21l3.2-5.5 3.3 2.5v3', 'M5.5 12.5 8.5 9.5h5l2 3.2 3 1', 'M11.2 15.5 13 9.5'],
  split: [RECT, 'M3 12h18'],
  columns: [RECT, 'M9 3v18', 'M15 3v18'],
  colsEqual: [RECT, 'M9 3v18', 'M15 3v18', 'M5 12h1.5', 'M11.25 12h1.5', 'M17.5 12H19'],
  panelLeft: [RECT, 'M9 3v18', 'S:M5 3h4v18H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z'],
  panelMid: [RECT, 'M8 3v18', 'M16 3v18', 'S:M8 3h8v18H8z'],
  panelRight: [RECT, 'M15 3v18', 'S:M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4z'],
  expand: ['M14.5 3.5h6v6', 'M9.5 20.5h-6v-6', 'M20.5 3.5l-7 7', 'M3.5 20.5l7-7'],
  globe: ['C:12,12,9.5', 'M2.5 12h19', 'M12 2.5a14.5 14.5 0 0 1 3.8 9.5 14.5 14.5 0 0 1-3.8 9.5 14.5 14.5 0 0 1-3.8-9.5A14.5 14.5 0 0 1 12 2.5z'],
  check: ['M20 6.5 9 17.5l-5-5'],
  alert: ['M10.3 4 2.2 18a2 2 0 0 0 1.7 3h16.2a2 2 0 0 0 1.7-3L13.7 4a2 2 0 0 0-3.4 0z', 'M12 9.5v4', 'D:12,17,1.1'],
  drag: ['D:9,6,1.4', 'D:15,6,1.4', 'D:9,12,1.4', 'D:15,12,1.4', 'D:9,18,1.4', 'D:15,18,1.4'],
  queueNext: ['M3 6h12', 'M3 12h8', 'M3 18h8', 'M15.5 11v9l6-4.5z'],
  eye: ['M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z', 'C:12,12,3'],
  eyeOff: ['M9.9 4.7A9.4 9.4 0 0 1 12 4.5c6.4 0 10 7.5 10 7.5a16.6 16.6 0 0 1-2.3 3.3', 'M6.6 6.6A16.4 16.4 0 0 0 2 12s3.6 7.5 10 7.5a9.6 9.6 0 0 0 5.4-1.6', 'M9.9 9.9a3 3 0 0 0 4.2 4.2', 'M3 3l18 18'],
  translate: ['M4.5 8.5l6 6', 'M3.5 14.5l6-6 2-3', 'M2 5.5h12', 'M7 2.5h1', 'M22 21.5l-5-10-5 10', 'M14 17.5h6'],
};

export interface Shape {
  kind: 'stroke' | 'fill' | 'soft' | 'circle' | 'dot';
  d?: string;
  cx?: number;
  cy?: number;
  r?: number;
}

export function shapesOf(name: string): Shape[] {
  const list = Object.hasOwn(ICONS, name) ? ICONS[name] : [];
  return list.map((s) => {
    if (s.startsWith('F:')) return { kind: 'fill', d: s.slice(2) };
    if (s.startsWith('S:')) return { kind: 'soft', d: s.slice(2) };
    if (s.startsWith('C:') || s.startsWith('D:')) {
      const [cx, cy, r] = s.slice(2).split(',').map(Number);
      return { kind: s[0] === 'C' ? 'circle' : 'dot', cx, cy, r };
    }
    return { kind: 'stroke', d: s };
  });
}

export function hasIcon(name: string): boolean {
  return Object.hasOwn(ICONS, name);
}

/** The number text of back10 and fwd10: "<" and "&" removed. */
export function iconNumberText(text: string): { text: string; size: number } {
  const clean = text.replace(/[<&]/g, '');
  return { text: clean, size: clean.length >= 3 ? 7.4 : 10 };
}
