// Formatting rules every screen shares.
import { CodedRejection } from "./bridge";

export const kGenericError = "Что-то пошло не так";

/** What the user sees for a rejection: the native side's text, or the generic text. */
export function errorText(reason: unknown): string {
  if (reason instanceof CodedRejection) return reason.text;
  return typeof reason === "string" ? reason : kGenericError;
}

const kUnits = ["Б", "КБ", "МБ", "ГБ", "ТБ"];
const kOneDigit = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });
const kWhole = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 0 });

export function sizeText(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < kUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.trunc(value)} ${kUnits[0]}`;
  // Rounding may reach 10 (9.96 → "10"), which is still right: at most one digit below 10.
  const text = (value < 10 ? kOneDigit : kWhole).format(value);
  return `${text} ${kUnits[unit]}`;
}

/** forms: for one, for a few, for many ("файл", "файла", "файлов"). */
export function plural(n: number, forms: readonly [string, string, string]): string {
  const abs = Math.abs(Math.trunc(n));
  const mod100 = abs % 100;
  const mod10 = abs % 10;
  if (mod100 >= 11 && mod100 <= 14) return forms[2];
  if (mod10 === 1) return forms[0];
  if (mod10 >= 2 && mod10 <= 4) return forms[1];
  return forms[2];
}

/** Forms of "объект" for counts of files and folders together. */
export const kObjectForms = ["объект", "объекта", "объектов"] as const;

/** The count with its word in the form the number asks for: "1 объект", "5 объектов". */
export function countText(n: number, forms: readonly [string, string, string]): string {
  return `${n} ${plural(n, forms)}`;
}

const kDayMonth = new Intl.DateTimeFormat("ru-RU", { day: "2-digit", month: "2-digit" });

/** How long ago `time` was at `now` (both Unix seconds): "только что", "5 мин назад", "3 ч назад", or "14.12". */
export function agoText(time: number, now: number): string {
  const seconds = Math.max(0, now - time);
  if (seconds < 60) return "только что";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} мин назад`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} ч назад`;
  return kDayMonth.format(new Date(time * 1000));
}
