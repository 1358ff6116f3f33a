'use strict';

// Shared subscription links and the QR images that carry them.
const GuestAccess = (() => {
  const MAX_FILE_BYTES = 12 * 1024 * 1024;
  const MAX_IMAGE_PIXELS = 40 * 1000 * 1000;
  const MAX_DECODE_SIDE = 2200;

  const OWN_SCHEME = /^lumenvaultvpn:\/\//i;
  const OLD_FORM = /^lumenvaultvpn:\/\/sub\//i;
  const HTTPS = /^https:\/\//i;

  // The raster formats the reader takes, told by their first bytes ("?": any byte there). A vector
  // image is left out on purpose: its drawing cost is bounded by neither its bytes nor its pixels.
  const bytesOf = (text) => [...text].map((c) => (c === '?' ? null : c.charCodeAt(0)));
  const RASTER_FORMATS = [
    { type: 'image/png', magic: bytesOf('\x89PNG\r\n\x1a\n') },
    { type: 'image/jpeg', magic: bytesOf('\xff\xd8\xff') },
    { type: 'image/gif', magic: bytesOf('GIF87a') },
    { type: 'image/gif', magic: bytesOf('GIF89a') },
    { type: 'image/bmp', magic: bytesOf('BM') },
    { type: 'image/webp', magic: bytesOf('RIFF????WEBPVP') },
  ];
  const SNIFF_BYTES = Math.max(...RASTER_FORMATS.map((f) => f.magic.length));

  const TEXTS = {
    noFile: 'Выберите изображение с QR-кодом.',
    fileTooBig: 'Изображение слишком большое. Максимальный размер — 12 МБ.',
    noDecoder: 'Модуль чтения QR-кода не загрузился. Перезапустите приложение.',
    unreadable: 'Не удалось прочитать изображение.',
    notImage: 'Файл не похож на поддерживаемое изображение.',
    badSize: 'Изображение слишком большое или повреждено.',
    noContext: 'Не удалось открыть изображение для чтения QR-кода.',
    notFound: 'QR-код не распознан. Выберите более чёткое изображение.',
  };

  function asText(value) {
    if (value === null || value === undefined || value === false || value === 0 || value === '') return '';
    try {
      return String(value);
    } catch (_) {
      return '';
    }
  }

  // Only https is accepted in every form: the link is access to the whole VPN.
  function parseSharedSubscription(value) {
    const text = asText(value).trim();
    if (text === '') return null;
    if (HTTPS.test(text)) return text;
    if (!OWN_SCHEME.test(text)) return null;
    try {
      const inQuery = new URL(text).searchParams.get('url');
      if (inQuery !== null && HTTPS.test(inQuery)) return inQuery;
    } catch (_) {
      // not readable as a URL: the older form may still hold the link
    }
    if (!OLD_FORM.test(text)) return null;
    const rest = text.slice('lumenvaultvpn://sub/'.length);
    if (HTTPS.test(rest)) return rest;
    try {
      const decoded = decodeURIComponent(rest);
      return HTTPS.test(decoded) ? decoded : null;
    } catch (_) {
      return null;
    }
  }

  // The type of the raster image these first bytes begin, or null for anything else.
  function rasterTypeOf(bytes) {
    const found = RASTER_FORMATS.find(({ magic }) =>
      bytes.length >= magic.length && magic.every((byte, i) => byte === null || bytes[i] === byte));
    return found ? found.type : null;
  }

  async function sniffRasterType(file) {
    let head;
    try {
      head = new Uint8Array(await file.slice(0, SNIFF_BYTES).arrayBuffer());
    } catch (_) {
      throw new Error(TEXTS.unreadable);
    }
    return rasterTypeOf(head);
  }

  function readAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(new Error(TEXTS.unreadable));
      reader.onabort = () => reject(new Error(TEXTS.unreadable));
      try {
        reader.readAsDataURL(file);
      } catch (_) {
        reject(new Error(TEXTS.unreadable));
      }
    });
  }

  function loadImage(source) {
    return new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error(TEXTS.notImage));
      image.src = source;
    });
  }

  function scanAtScale(image, scale, decoder) {
    const width = Math.max(1, Math.round(image.naturalWidth * scale));
    const height = Math.max(1, Math.round(image.naturalHeight * scale));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new Error(TEXTS.noContext);
    context.imageSmoothingEnabled = false;
    context.drawImage(image, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height).data;
    return decoder(pixels, width, height, { inversionAttempts: 'attemptBoth' });
  }

  function scalesFor(width, height) {
    const longest = Math.max(width, height);
    const first = Math.min(1, MAX_DECODE_SIDE / longest);
    const enlarged = Math.min(2, MAX_DECODE_SIDE / longest);
    return enlarged > first * 1.2 ? [first, enlarged] : [first];
  }

  async function decodeQrFile(file, decoder = typeof jsQR === 'function' ? jsQR : undefined) {
    if (!file) throw new Error(TEXTS.noFile);
    if (file.size > MAX_FILE_BYTES) throw new Error(TEXTS.fileTooBig);
    if (typeof decoder !== 'function') throw new Error(TEXTS.noDecoder);
    const type = await sniffRasterType(file);
    if (type === null) throw new Error(TEXTS.notImage);
    // The data URL names the type the bytes show, not the one the chooser reported.
    const image = await loadImage(await readAsDataUrl(new Blob([file], { type })));
    const width = image.naturalWidth;
    const height = image.naturalHeight;
    if (!width || !height || width * height > MAX_IMAGE_PIXELS) throw new Error(TEXTS.badSize);
    for (const scale of scalesFor(width, height)) {
      const found = scanAtScale(image, scale, decoder);
      if (found && typeof found.data === 'string' && found.data !== '') return found.data.trim();
    }
    throw new Error(TEXTS.notFound);
  }

  return {
    MAX_FILE_BYTES,
    MAX_IMAGE_PIXELS,
    MAX_DECODE_SIDE,
    parseSharedSubscription,
    rasterTypeOf,
    decodeQrFile,
    readAsDataUrl,
    loadImage,
    scanAtScale,
    scalesFor,
  };
})();

if (typeof module !== 'undefined' && module.exports) module.exports = GuestAccess;
