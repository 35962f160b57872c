// A tiny PNG writer for the sample site: flat "application window" pictures drawn from rectangles,
// so that figures have real images without any file committed.
import { deflateSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// rects: [x, y, w, h, [r, g, b]] in drawing order over a background colour.
export function png(width, height, background, rects) {
  const row = width * 3 + 1;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    raw[y * row] = 0;
    for (let x = 0; x < width; x++) raw.set(background, y * row + 1 + x * 3);
  }
  for (const [rx, ry, rw, rh, colour] of rects) {
    for (let y = Math.max(0, ry); y < Math.min(height, ry + rh); y++) {
      for (let x = Math.max(0, rx); x < Math.min(width, rx + rw); x++) raw.set(colour, y * row + 1 + x * 3);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A mock application window: title bar, side list, a toolbar and content lines.
export function windowPicture(width, height, accent) {
  const s = width / 1600;
  const r = (x, y, w, h, c) => [Math.round(x * s), Math.round(y * s), Math.round(w * s), Math.round(h * s), c];
  const rects = [
    r(0, 0, 1600, 64, [236, 239, 244]),
    r(24, 22, 20, 20, [239, 99, 90]), r(56, 22, 20, 20, [245, 190, 80]), r(88, 22, 20, 20, [98, 197, 104]),
    r(0, 64, 360, 1600, [246, 247, 250]),
    r(360, 64, 2, 1600, [225, 229, 236]),
    r(32, 110, 240, 22, [200, 206, 216]), r(32, 160, 290, 36, accent), r(32, 222, 220, 22, [200, 206, 216]),
    r(32, 272, 260, 22, [200, 206, 216]), r(32, 322, 200, 22, [200, 206, 216]),
    r(420, 104, 420, 40, [40, 46, 60]),
    r(1340, 100, 200, 52, accent),
  ];
  for (let k = 0; k < 9; k++) rects.push(r(420, 200 + k * 64, 1120 - (k % 3) * 180, 22, [214, 219, 227]));
  rects.push(r(420, 800, 520, 60, [228, 236, 252]));
  return png(width, height, [255, 255, 255], rects);
}
