import { describe, expect, it } from "vitest";
import { agoText, countText, errorText, kObjectForms, plural, sizeText } from "../src/format";

describe("errorText", () => {
  it.each([
    ["Требуется вход", "Требуется вход"],
    ["", ""],
    [new Error("boom"), "Что-то пошло не так"],
    [undefined, "Что-то пошло не так"],
    [{ message: "x" }, "Что-то пошло не так"],
    [42, "Что-то пошло не так"],
  ])("%o → %s", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe("sizeText", () => {
  const nbsp = "\u00a0";
  it.each([
    [0, "0 Б"],
    [500, "500 Б"],
    [1023, "1023 Б"],
    [1024, "1 КБ"],
    [1536, "1,5 КБ"],
    [10 * 1024 - 1, "10 КБ"],
    [15360, "15 КБ"],
    [1023 * 1024, `1${nbsp}023 КБ`],
    [5.25 * 1024 ** 2, "5,3 МБ"],
    [3 * 1024 ** 3, "3 ГБ"],
    [2048 * 1024 ** 4, `2${nbsp}048 ТБ`],
  ])("%d bytes → %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe("plural", () => {
  const files = ["файл", "файла", "файлов"] as const;
  it.each([
    [0, "файлов"],
    [1, "файл"],
    [2, "файла"],
    [4, "файла"],
    [5, "файлов"],
    [11, "файлов"],
    [12, "файлов"],
    [14, "файлов"],
    [21, "файл"],
    [22, "файла"],
    [101, "файл"],
    [111, "файлов"],
    [112, "файлов"],
    [1004, "файла"],
  ])("%d → %s", (n, form) => {
    expect(plural(n, files)).toBe(form);
  });
});

describe("countText", () => {
  it.each([
    [1, "1 объект"],
    [2, "2 объекта"],
    [4, "4 объекта"],
    [5, "5 объектов"],
    [10, "10 объектов"],
    [11, "11 объектов"],
    [20, "20 объектов"],
    [21, "21 объект"],
    [24, "24 объекта"],
    [111, "111 объектов"],
  ])("%d → %s", (n, text) => {
    expect(countText(n, kObjectForms)).toBe(text);
  });
});

describe("agoText", () => {
  const now = Date.UTC(2026, 11, 14, 12, 0, 0) / 1000;
  it.each([
    [0, "только что"],
    [59, "только что"],
    [60, "1 мин назад"],
    [3599, "59 мин назад"],
    [3600, "1 ч назад"],
    [86399, "23 ч назад"],
    [-30, "только что"], // a clock set back
  ])("%i seconds ago is %s", (ago, text) => {
    expect(agoText(now - ago, now)).toBe(text);
  });

  it("names the day of anything older", () => {
    expect(agoText(Date.UTC(2026, 11, 10, 12, 0, 0) / 1000, now)).toBe("10.12");
  });
});
