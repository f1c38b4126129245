import type { ComponentType } from "preact";
import { EnvelopeIcon, KeyIcon, SmartphoneIcon } from "../icons";

export interface FactorInfo {
  title: string;
  hint: string;
  Icon: ComponentType<{ size?: number }>;
}

const kFactors: Record<string, FactorInfo> = {
  password: { title: "Пароль", hint: "Введите пароль от диска", Icon: KeyIcon },
  totp: { title: "Аутентификатор", hint: "Введите код из приложения на телефоне", Icon: SmartphoneIcon },
  email: { title: "Почта", hint: "Мы отправили код на вашу почту", Icon: EnvelopeIcon },
  new_email: { title: "Новая почта", hint: "Код на новый адрес", Icon: EnvelopeIcon },
};

/** Undefined for factors the UI does not know: they get no title, hint or icon. */
export function factorInfo(factor: string): FactorInfo | undefined {
  return Object.hasOwn(kFactors, factor) ? kFactors[factor] : undefined;
}
