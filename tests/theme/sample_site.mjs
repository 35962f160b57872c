// A sample site made from the default theme's templates with the very fragments the site builder
// inserts (navigation, breadcrumbs, contents box, pager, cards, logo mark, search index), and
// Russian demo pages with every kind of block. The browser tests open it from disk; it is also
// the page set used to look at the theme by eye.
//   node tests/theme/sample_site.mjs OUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { windowPicture, png } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE = path.resolve(here, '../..');
export const THEME = path.join(SOURCE, 'zabrel/themes/default');
export const LIBRARY = path.join(SOURCE, 'zabrel/icons/library.json');

export const DEFAULT_MARK = '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 5h18l-9 14z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>';
const CHEVRON = '<svg class="i chev" viewBox="0 0 24 24" aria-hidden="true"><path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>';

export const esc = (s) => String(s ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
export const attr = (s) => esc(s).replace(/"/g, '&quot;').replace(/'/g, '&#x27;');

// Fills {{name}} placeholders in one pass; unknown names stay, inserted values are not rescanned.
export function fill(template, values) {
  return template.replace(/\{\{(\w+)\}\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? values[name] : whole);
}

const TRANSLIT = {
  а: 'a', б: 'b', в: 'v', г: 'g', д: 'd', е: 'e', ё: 'e', ж: 'zh', з: 'z', и: 'i', й: 'i', к: 'k',
  л: 'l', м: 'm', н: 'n', о: 'o', п: 'p', р: 'r', с: 's', т: 't', у: 'u', ф: 'f', х: 'kh', ц: 'ts',
  ч: 'ch', ш: 'sh', щ: 'shch', ъ: '', ы: 'y', ь: '', э: 'e', ю: 'iu', я: 'ia',
};
export function anchor(text) {
  const s = [...String(text).toLowerCase()].map((c) => TRANSLIT[c] ?? c).join('');
  return s.replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'section';
}

export function stripTags(html) {
  return html.replace(/<(script|style)\b[\s\S]*?<\/\1>/g, ' ').replace(/<[^>]*>/g, ' ')
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#x27;/g, "'")
    .replace(/&amp;/g, '&').replace(/\s+/g, ' ').trim();
}

function icon(library, key) {
  const entry = library[key] || library.book;
  return `<svg class="i" viewBox="0 0 24 24" aria-hidden="true">${entry.body}</svg>`;
}

// Blocks of the demo pages in the builder's HTML form.
function blockHtml(block, toc) {
  const [kind, ...rest] = block;
  switch (kind) {
    case 'h2': case 'h3': {
      const id = anchor(rest[0]);
      toc.push({ id, name: rest[0], level: Number(kind[1]) });
      return `<${kind} id="${id}">${esc(rest[0])}</${kind}>`;
    }
    case 'p': return `<p>${rest[0]}</p>`;
    case 'ul': case 'ol': return `<${kind}>\n${rest[0].map((i) => `<li>${i}</li>`).join('\n')}\n</${kind}>`;
    case 'code': return `<pre><code${rest[0] ? ` class="language-${attr(rest[0])}"` : ''}>${esc(rest[1])}</code></pre>`;
    case 'callout': {
      const titles = { note: 'Примечание', warning: 'Внимание', tip: 'Совет' };
      return `<div class="callout callout-${rest[0]}"><p class="callout-title">${titles[rest[0]] || 'Примечание'}</p>\n${rest[1].map((b) => blockHtml(b, [])).join('\n')}\n</div>`;
    }
    case 'table': {
      const [head, rows, align = []] = rest;
      const st = (i) => (align[i] ? ` style="text-align: ${align[i]};"` : '');
      return ['<div class="table-wrap"><table>', '<thead>', '<tr>', ...head.map((h, i) => `<th${st(i)}>${h}</th>`),
        '</tr>', '</thead>', '<tbody>',
        ...rows.flatMap((r) => ['<tr>', ...r.map((c, i) => `<td${st(i)}>${c}</td>`), '</tr>']),
        '</tbody>', '</table></div>'].join('\n');
    }
    case 'fig': {
      const [images, caption] = rest;
      const links = images.map((im) => {
        const b = Math.min(im.w, 780);
        return `<a class="fig-link" style="flex-basis:${b}px;max-width:${im.w}px" href="../img/${im.file}"><img class="shot" src="../img/${im.file}" alt="${attr(im.alt)}" width="${im.w}" height="${im.h}" loading="lazy"></a>`;
      }).join(' ');
      const cls = images.length > 1 ? 'fig fig-multi' : 'fig';
      return `<figure class="${cls}"><div class="fig-body">${links}</div>${caption ? `<figcaption>${esc(caption)}</figcaption>` : ''}</figure>`;
    }
    default: throw new Error(`unknown block ${kind}`);
  }
}

const IC = (file, alt) => `<img class="ic" src="../img/${file}" alt="${attr(alt)}" width="24" height="24" loading="lazy">`;

export function demoModel() {
  const shot = (file, alt, w = 1600, h = 900) => ({ file, alt, w, h });
  return {
    product: 'Кассовый сервер «Ладога»',
    version: '3.2',
    homeTitle: 'Руководство администратора',
    homeLead: 'Как установить, настроить и сопровождать кассовый сервер: от первого запуска до резервного копирования и разбора ошибок.',
    images: {
      'main-window.webp': [1600, 900], 'settings-general.webp': [1600, 1000], 'settings-network.webp': [1600, 1000],
      'report.webp': [1200, 760], 'save.png': [24, 24],
    },
    sections: [
      {
        id: 'start', title: 'Начало работы', icon: 'start',
        blurb: 'Что умеет сервер, как его установить и выполнить первую настройку.',
        pages: [
          {
            slug: 'overview', title: 'Обзор системы', summary: 'Из чего состоит кассовый сервер и как он связан с кассами магазина.',
            blocks: [
              ['p', 'Кассовый сервер «Ладога» собирает чеки со всех касс магазина, хранит справочник товаров и передаёт данные в учётную систему. Он работает круглосуточно и не требует внимания, пока всё в порядке.'],
              ['h2', 'Главное окно'],
              ['p', 'После входа открывается главное окно. Слева — разделы, справа — сводка за текущую смену.'],
              ['fig', [shot('main-window.webp', 'Главное окно сервера')], 'Главное окно сервера'],
              ['h2', 'Из чего состоит система'],
              ['ul', ['<strong>Сервер</strong> — служба, которая принимает чеки и хранит данные;', '<strong>Консоль администратора</strong> — веб-страница для настройки;', '<strong>Агенты касс</strong> — небольшие программы на каждой кассе.']],
              ['callout', 'tip', [['p', 'Если вы только знакомитесь с системой, начните с раздела <a href="setup.html">Установка</a> и выполните шаги по порядку.']]],
              ['h2', 'Требования к оборудованию'],
              ['table', ['Параметр', 'Минимум', 'Рекомендуется'], [['Процессор', '2 ядра', '4 ядра'], ['Память', '4 ГБ', '8 ГБ'], ['Диск', '40 ГБ SSD', '120 ГБ SSD']], ['', 'center', 'center']],
            ],
          },
          {
            slug: 'setup', title: 'Установка', summary: 'Установка сервера на Linux и проверка, что служба запустилась.',
            blocks: [
              ['p', 'Установка занимает около десяти минут. Понадобятся права администратора и доступ к сети магазина.'],
              ['h2', 'Подготовка'],
              ['ol', ['Скачайте пакет установки с портала поддержки.', 'Проверьте контрольную сумму пакета.', 'Убедитесь, что порт <code>8443</code> свободен.']],
              ['callout', 'warning', [['p', 'Не устанавливайте сервер на компьютер кассы: при высокой нагрузке касса начнёт печатать чеки с задержкой.']]],
              ['h2', 'Установка пакета'],
              ['p', 'Выполните команды в терминале:'],
              ['code', 'bash', 'sudo apt install ./ladoga-server_3.2_amd64.deb\nsudo systemctl enable --now ladoga-server\nsystemctl status ladoga-server'],
              ['h3', 'Проверка службы'],
              ['p', 'Служба должна быть в состоянии <code>active (running)</code>. Если это не так, откройте журнал командой <code>journalctl -u ladoga-server</code>.'],
              ['h2', 'Первый вход'],
              ['p', 'Откройте в браузере адрес <a href="https://localhost:8443">https://localhost:8443</a> и войдите под учётной записью <code>admin</code>.'],
            ],
          },
          {
            slug: 'first-steps', title: 'Первая настройка', summary: 'Название магазина, часовой пояс и подключение первой кассы.',
            blocks: [
              ['p', `Чтобы сохранить изменения на любой странице консоли, нажмите кнопку ${IC('save.png', 'Сохранить')} в правом верхнем углу.`],
              ['h2', 'Общие параметры'],
              ['p', 'На вкладке «Общие» укажите название магазина и часовой пояс, на вкладке «Сеть» — адрес сервера.'],
              ['fig', [shot('settings-general.webp', 'Вкладка «Общие»', 1600, 1000), shot('settings-network.webp', 'Вкладка «Сеть»', 1600, 1000)], 'Вкладка «Общие»'],
              ['h3', 'Часовой пояс'],
              ['p', 'Часовой пояс влияет на время в чеках и на границы смен.'],
              ['ul', ['Выберите пояс из списка;', 'Включите переход на летнее время, если он нужен:<ul>\n<li>для Калининграда — нет;</li>\n<li>для Москвы — нет.</li>\n</ul>']],
              ['h2', 'Подключение кассы'],
              ['p', 'Установите агент на кассу и введите на ней код из консоли. Касса появится в списке через минуту.'],
              ['callout', 'note', [['p', 'Код действует десять минут. Если вы не успели, получите новый.']]],
            ],
          },
        ],
      },
      {
        id: 'settings', title: 'Настройка', icon: 'settings',
        blurb: 'Параметры подключения, пользователи и права, резервные копии.',
        pages: [
          {
            slug: 'connection', title: 'Параметры подключения', summary: 'Адреса, порты и шифрование обмена с кассами и учётной системой.',
            blocks: [
              ['p', 'Параметры хранятся в файле <code>/etc/ladoga/server.json</code>. Изменения вступают в силу после перезапуска службы.'],
              ['h2', 'Файл настроек'],
              ['code', 'json', '{\n  "listen": "0.0.0.0:8443",\n  "tls": { "certificate": "/etc/ladoga/cert.pem", "key": "/etc/ladoga/key.pem" },\n  "erp": { "url": "https://erp.example.local/api", "interval": 300 }\n}'],
              ['h2', 'Все параметры'],
              ['table', ['Параметр', 'Тип', 'По умолчанию', 'Описание', 'Когда применяется', 'Пример'],
                [['<code>listen</code>', 'строка', '<code>0.0.0.0:8443</code>', 'Адрес и порт, на которых сервер ждёт подключений касс', 'после перезапуска', '<code>10.0.0.5:8443</code>'],
                  ['<code>tls.certificate</code>', 'путь', '—', 'Сертификат сервера в формате PEM', 'после перезапуска', '<code>/etc/ladoga/cert.pem</code>'],
                  ['<code>erp.interval</code>', 'число', '<code>300</code>', 'Как часто, в секундах, выгружать чеки в учётную систему', 'сразу', '<code>60</code>']]],
              ['callout', 'note', [['p', 'Сервер перечитывает параметр <code>erp.interval</code> без перезапуска.']]],
            ],
          },
          {
            slug: 'users', title: 'Пользователи и права', summary: 'Роли администраторов и кассиров, сброс пароля.',
            blocks: [
              ['p', 'Каждый пользователь консоли получает одну из ролей. Роль определяет, какие разделы ему видны.'],
              ['h2', 'Роли'],
              ['table', ['Роль', 'Что может'], [['Администратор', 'Всё, включая настройку сервера'], ['Старший кассир', 'Отчёты и управление сменами'], ['Аудитор', 'Только просмотр отчётов']]],
              ['h2', 'Сброс пароля'],
              ['ol', ['Откройте раздел «Пользователи».', 'Выберите пользователя и нажмите «Сбросить пароль».', 'Передайте временный пароль пользователю.']],
              ['callout', 'warning', [['p', 'Временный пароль действует сутки. Пользователь обязан сменить его при первом входе.']]],
            ],
          },
          {
            slug: 'backup', title: 'Резервное копирование', summary: 'Настройка ежедневных копий и восстановление из копии.',
            blocks: [
              ['p', 'Сервер делает резервную копию базы каждую ночь. Копии старше тридцати дней удаляются.'],
              ['h2', 'Восстановление'],
              ['code', 'bash', 'sudo ladoga-admin restore /var/backups/ladoga/2024-05-01.tar.zst'],
              ['callout', 'tip', [['p', 'Проверяйте восстановление из копии раз в квартал на тестовом сервере.']]],
            ],
          },
        ],
      },
      {
        id: 'work', title: 'Работа с системой', icon: 'chart',
        blurb: 'Отчёты за смену и журнал событий сервера.',
        pages: [
          {
            slug: 'reports', title: 'Отчёты', summary: 'Выручка, чеки и возвраты за выбранный период.',
            blocks: [
              ['p', 'Отчёты строятся по закрытым сменам. Данные открытой смены появляются после её закрытия.'],
              ['fig', [shot('report.webp', 'Отчёт о выручке за неделю', 1200, 760)], 'Отчёт о выручке за неделю'],
              ['h2', 'Выгрузка в таблицу'],
              ['p', 'Любой отчёт можно выгрузить в файл CSV для обработки в табличном редакторе.'],
            ],
          },
          {
            slug: 'events', title: 'Журнал событий', summary: '',
            blocks: [
              ['p', 'Журнал хранит события за последние девяносто дней: входы, изменения настроек, ошибки обмена.'],
              ['p', '<span class="img-missing" title="journal.png">[Журнал событий]</span>'],
              ['p', 'Фильтр над списком отбирает события по типу, пользователю и дате.'],
            ],
          },
        ],
      },
      {
        id: 'help', title: 'Справка', icon: 'help',
        blurb: 'Ответы на частые вопросы и расшифровка кодов ошибок.',
        pages: [
          {
            slug: 'faq', title: 'Частые вопросы', summary: 'Что делать, если касса не видит сервер.',
            blocks: [
              ['h2', 'Касса не подключается'],
              ['p', 'Проверьте, что сервер доступен с кассы по сети и порт <code>8443</code> открыт в брандмауэре.'],
              ['h2', 'Чеки не выгружаются'],
              ['p', 'Откройте журнал событий и найдите ошибки обмена. Чаще всего причина в истёкшем сертификате.'],
            ],
          },
        ],
      },
      { id: 'appendix', title: 'Приложения', icon: 'archive', blurb: '', pages: [] },
    ],
  };
}

function siteImages(dir, images) {
  fs.mkdirSync(dir, { recursive: true });
  const accent = [37, 99, 235];
  for (const [name, [w, h]] of Object.entries(images)) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) continue;
    // The pictures are PNG data whatever the name says; browsers sniff the format.
    fs.writeFileSync(file, w < 100 ? png(w, h, [255, 255, 255], [[4, 4, w - 8, h - 8, accent]]) : windowPicture(w, h, accent));
  }
}

// Writes the whole site into outDir; returns the pages in reading order.
export function buildSite(outDir, model = demoModel(), { theme = THEME, library = LIBRARY, accentCss = '' } = {}) {
  const icons = JSON.parse(fs.readFileSync(library, 'utf8')).icons;
  const pageTpl = fs.readFileSync(path.join(theme, 'page.html'), 'utf8');
  const homeTpl = fs.readFileSync(path.join(theme, 'home.html'), 'utf8');
  fs.mkdirSync(path.join(outDir, 'assets'), { recursive: true });
  siteImages(path.join(outDir, 'img'), model.images || {});

  const pages = [];
  for (const section of model.sections) {
    for (const p of section.pages) {
      const toc = [];
      const html = p.html ?? p.blocks.map((b) => blockHtml(b, toc)).join('\n');
      pages.push({ ...p, section, html, toc: p.toc ?? toc, url: `${section.id}/${p.slug}.html` });
    }
  }
  pages.forEach((p, i) => { p.prev = pages[i - 1]; p.next = pages[i + 1]; });

  const nav = (prefix, current) => model.sections.map((s) => {
    const items = s.pages.map((sp) => {
      const url = `${s.id}/${sp.slug}.html`;
      const active = current && current.url === url ? ' class="active" aria-current="page"' : '';
      return `<li><a href="${prefix}${attr(url)}"${active}>${esc(sp.title)}</a></li>`;
    }).join('');
    const open = current && current.section === s ? ' open' : '';
    return `<details class="nav-section"${open}><summary>${icon(icons, s.icon || 'book')}<span>${esc(s.title)}</span>${CHEVRON}</summary><ul>${items}</ul></details>`;
  }).join('');

  for (const p of pages) {
    const first = `${p.section.id}/${p.section.pages[0].slug}.html`;
    const crumbs = `<a href="../index.html">Документация</a><span class="sep">/</span><a href="../${attr(first)}">${esc(p.section.title)}</a><span class="sep">/</span><span>${esc(p.title)}</span>`;
    const toc = p.toc.length ? `<nav class="toc" aria-label="Содержание страницы"><div class="toc-title">На этой странице</div><ul>${p.toc.map((t) => `<li class="lvl${t.level}"><a href="#${t.id}">${esc(t.name)}</a></li>`).join('')}</ul></nav>` : '';
    const pager = (p.prev ? `<a class="pager-link prev" href="../${attr(p.prev.url)}"><small>Назад</small><span>${esc(p.prev.title)}</span></a>` : '') +
      (p.next ? `<a class="pager-link next" href="../${attr(p.next.url)}"><small>Далее</small><span>${esc(p.next.title)}</span></a>` : '');
    const out = fill(pageTpl, {
      prefix: '../', logo: DEFAULT_MARK, favicon: '', title: attr(p.title), product: attr(model.product),
      version: attr(model.version), section: attr(p.section.title), summary: attr(p.summary), nav: nav('../', p),
      crumbs, toc, content: p.html, pager, page_id: `${p.section.id}/${p.slug}`,
    });
    fs.mkdirSync(path.join(outDir, p.section.id), { recursive: true });
    fs.writeFileSync(path.join(outDir, p.url), out);
  }

  const cards = model.sections.map((s) => {
    const first = s.pages.length ? `${s.id}/${s.pages[0].slug}.html` : '#';
    const links = s.pages.map((sp) => `<li><a href="${attr(`${s.id}/${sp.slug}.html`)}">${esc(sp.title)}</a></li>`).join('');
    return `<section class="card"><h2>${icon(icons, s.icon || 'book')}<a href="${attr(first)}">${esc(s.title)}</a></h2><p class="blurb">${esc(s.blurb || '')}</p><ul>${links}</ul></section>`;
  }).join('');
  fs.writeFileSync(path.join(outDir, 'index.html'), fill(homeTpl, {
    prefix: '', logo: DEFAULT_MARK, favicon: '', product: attr(model.product), version: attr(model.version),
    nav: nav('', null), cards, page_count: String(pages.length), home_title: attr(model.homeTitle || 'Документация'),
    home_lead: attr(model.homeLead || ''),
  }));

  const index = pages.map((p) => ({
    u: p.url, t: p.title, s: p.section.title, d: p.summary || '',
    h: p.toc.map((t) => ({ i: t.id, n: t.name })), b: stripTags(p.html),
  }));
  fs.writeFileSync(path.join(outDir, 'assets/search-index.js'), `window.__HELP_INDEX=${JSON.stringify(index)};`);
  fs.writeFileSync(path.join(outDir, 'assets/style.css'), `/* тема: default */\n${fs.readFileSync(path.join(theme, 'style.css'), 'utf8')}${accentCss}`);
  fs.copyFileSync(path.join(theme, 'app.js'), path.join(outDir, 'assets/app.js'));
  return pages;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node sample_site.mjs OUT_DIR');
    process.exit(2);
  }
  const pages = buildSite(path.resolve(out));
  console.log(`pages: ${pages.length} → ${path.resolve(out)}`);
}
